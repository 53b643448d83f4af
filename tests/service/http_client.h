#pragma once
// Clients for service tests: libcurl for ordinary requests, a raw socket for exact bytes and for
// requests that curl would not send.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace parcelora::testing {

struct HttpReply {
  long status = 0;
  std::vector<std::string> header_lines;    // as received, without line ends, status line excluded
  std::map<std::string, std::string> headers;  // names in lower case; the last value of a name
  std::string body;
  bool has(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

// A libcurl write callback that appends to the std::string given as its user data.
std::size_t append_to_string(char* data, std::size_t size, std::size_t n, void* out);

// One request with libcurl. The path is sent as given (no dot-segment clean-up).
HttpReply fetch(const std::string& method, std::uint16_t port, const std::string& target,
                const std::vector<std::string>& headers = {}, const std::string& body = {});

class RawConnection {
public:
  // From 127.0.0.1, or from another loopback address `from` (host order, e.g. 0x7F000002 for
  // 127.0.0.2); fails the test when it cannot connect.
  explicit RawConnection(std::uint16_t port, std::uint32_t from = 0x7F000001);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Each send leaves at once as its own segment (no Nagle), as from a client that sends in pieces.
  void send_without_delay();
  void send(const std::string& bytes);
  // Reads one reply: its head, then Content-Length bytes of body (none when head_only or for 304).
  // Empty when the connection closed or nothing came within the timeout.
  std::string read_reply(bool head_only = false, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads up to n bytes (fewer when the connection closes or the timeout passes).
  std::string read_bytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the peer closes (or resets) within the timeout; bytes that arrive first are skipped.
  bool closed_within(std::chrono::milliseconds timeout);

private:
  bool fill(std::chrono::milliseconds timeout);
  int fd_ = -1;
  std::string pending_;
};

// True when a TCP connection to the port is refused.
bool connection_refused(std::uint16_t port);

}  // namespace parcelora::testing
