// Uploads whose clients stop short of the end and wait: while they wait, the service holds no
// read piece for them, and a client from another address is served as usual.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/harness_process.h"
#include "service/http_client.h"
#include "transfer_client.h"

namespace parcelora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int stalled = 200;
constexpr std::size_t part_size = 300 * 1024;
constexpr std::string_view boundary = "StallStallStall";
#ifdef __SANITIZE_THREAD__
constexpr bool rss_tells = false;  // ThreadSanitizer's shadow memory makes RSS no measure of what the service holds
#else
constexpr bool rss_tells = true;
#endif

std::uint64_t rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

std::string upload_request(std::uint16_t port, const std::string& name, const std::string& data) {
  const std::string body = "--" + std::string(boundary) +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n\r\n" +
                           data + "\r\n--" + std::string(boundary) + "--\r\n";
  return "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: multipart/form-data; boundary=" + std::string(boundary) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One request from 127.0.0.2: the reply's status line, empty when none came.
std::string request_from_other_address(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(port);
  std::string reply;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[4096];
    ssize_t n;
    while (reply.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, n);
  }
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

std::uint64_t stored_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(dir)) total += e.file_size();
  return total;
}

class StalledUploads : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "parcelora-stalled-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    save_ = pattern;
  }
  void TearDown() override { fs::remove_all(save_); }
  fs::path save_;
};

TEST_F(StalledUploads, HoldNoPiecesWhileAnotherClientIsServed) {
  Harness harness({});
  const std::uint16_t port = harness.start(save_.string());
  ASSERT_NE(port, 0);
  const std::uint64_t before = rss_kib(harness.pid());

  // Each sends all but the last 40 bytes of its body, then waits.
  const std::string request = upload_request(port, "s.bin", std::string(part_size, 's'));
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < stalled; ++i) {
    clients.push_back(std::make_unique<RawConnection>(port));
    clients.back()->send(request.substr(0, request.size() - 40));
  }
  // What came of each part is on disk (all but the few bytes the reader holds back at the end).
  ASSERT_TRUE(eventually([&] { return stored_bytes(save_) >= stalled * (part_size - 64); }, 20s));

  // A piece is 256 KiB, and each stalled body held more than one; now a connection costs some
  // 30 KiB, and each worker keeps one spare piece.
  const std::uint64_t bound_kib = stalled * 64 + std::thread::hardware_concurrency() * 256;
  std::uint64_t during = 0;
  if (rss_tells) {
    EXPECT_TRUE(eventually([&] { return (during = rss_kib(harness.pid())) < before + bound_kib; }, 5s))
        << "RSS " << before << " KiB before, " << during << " KiB with " << stalled << " stalled uploads";
  }

  const std::string data(100 * 1024, 'n');
  EXPECT_EQ(request_from_other_address(port, upload_request(port, "normal.bin", data)), "HTTP/1.1 200 OK");
  std::ifstream stored(save_ / "normal.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), data);

  // Given up, the stalled uploads leave nothing behind.
  clients.clear();
  EXPECT_TRUE(eventually([&] { return folder_names(save_) == std::vector<std::string>{"normal.bin"}; }, 10s));
}

}  // namespace
}  // namespace parcelora::testing
