/*
 * Offers two ways to talk to a service on loopback. The libcurl path makes a new handle for each
 * request and lets two callbacks fill the reply while the transfer runs. The raw path keeps one
 * TCP socket and a buffer of bytes received but not yet handed out, which the two read methods
 * share, so they can be mixed on one connection. Waits on the raw path are measured against a
 * deadline fixed at the start of the call, so a slow trickle of bytes does not extend them.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace parcelora::testing {

namespace {

// libcurl calls this for each header line, the status line and the closing blank line included.
// Any return value other than the size given would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* out) {
  auto* reply = static_cast<HttpReply*>(out);
  // The data has no terminating zero, so the length must come from the arguments.
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {  // a new reply (after 100 Continue): start over
    reply->header_lines.clear();
    reply->headers.clear();
  } else if (!line.empty()) {
    reply->header_lines.push_back(line);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      // For an empty value the search gives npos, and erase then clears the whole string.
      // "Content-Type: text/plain" is stored as "content-type" with "text/plain".
      value.erase(0, value.find_first_not_of(' '));
      reply->headers[name] = value;
    }
  }
  return size * n;
}

// From 127.0.0.1, or from the given loopback address (in host order).
int connect_to(std::uint16_t port, std::uint32_t from = INADDR_LOOPBACK) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(from);
  // The source port stays 0, so the system picks a free one.
  if (from != INADDR_LOOPBACK && ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HttpReply fetch(const std::string& method, std::uint16_t port, const std::string& target,
                const std::vector<std::string>& headers, const std::string& body) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // Keeps libcurl from using signals for its timeouts, which matters because tests call this from
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // With a mere custom method name, curl would wait for the body that a HEAD reply's
  // Content-Length announces but never sends.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // An empty POST comes here too, so that it is sent with a length of 0. curl keeps only the
  // pointer to the body, which the caller's string backs until the transfer ends, and the explicit
  // size lets the body hold zero bytes.
  if (method == "POST" || !body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  const CURLcode rc = curl_easy_perform(curl);
  EXPECT_EQ(rc, CURLE_OK) << method << " " << target << ": " << curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The list is not copied by curl, so it can be freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

RawConnection::RawConnection(std::uint16_t port, std::uint32_t from) : fd_(connect_to(port, from)) {
  EXPECT_GE(fd_, 0) << "connect to port " << port;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void RawConnection::send_without_delay() {
  const int one = 1;
  EXPECT_EQ(::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
}

void RawConnection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and end the
    // whole test process. A send may also take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      ADD_FAILURE() << "send failed";
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Does a single receive into the buffer. Timeout, close and error all give false. The timeout must
// not be negative, since poll would then wait without limit.
bool RawConnection::fill(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string RawConnection::read_reply(bool head_only, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Clamped to 0 for fill(). At 0, bytes that have already arrived are still picked up.
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(left())) return {};
  std::string head = pending_.substr(0, end + 4);
  // Field names ignore case. The copy has the same length as the head, so positions agree. The
  // leading line break in the search keeps a name such as "X-Content-Length" from matching, and 17
  // is the length of the search text.
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t length = 0;
  if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::stoull(lower.substr(at + 17));
  // Such replies may state a length though no body follows, and waiting for one would run into the
  // timeout.
  if (head_only || head.rfind("HTTP/1.1 304", 0) == 0) length = 0;
  while (pending_.size() < end + 4 + length)
    if (!fill(left())) return {};
  // With the blank line found at 40 and a length of 5, the reply is 49 bytes. Anything after it
  // stays buffered for the next read.
  std::string reply = pending_.substr(0, end + 4 + length);
  pending_.erase(0, reply.size());
  return reply;
}

std::string RawConnection::read_bytes(std::size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pending_.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) break;
  }
  // After a timeout or close, this hands out whatever did arrive, possibly nothing.
  std::string out = pending_.substr(0, std::min(n, pending_.size()));
  pending_.erase(0, out.size());
  return out;
}

bool RawConnection::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // 0 is an orderly close and a negative result an error such as a reset. Bytes received before
    // that are dropped, not added to the buffer.
    if (n <= 0) return true;
  }
}

// Like the header callback, this must report the full size or libcurl stops the transfer.
std::size_t append_to_string(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

bool connection_refused(std::uint16_t port) {
  // The probe is a real connection, so a listening service sees one that opens and closes without
  // a request.
  const int fd = connect_to(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

}  // namespace parcelora::testing
