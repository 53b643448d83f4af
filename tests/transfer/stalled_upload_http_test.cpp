// Uploads whose clients stop short of the end and wait: while they wait, the service holds no
// read piece for them, and a client from another address is served as usual.
#include <gtest/gtest.h>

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

std::string upload_request(std::uint16_t port, const std::string& name, const std::string& data) {
  const std::string body = "--" + std::string(boundary) +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n\r\n" +
                           data + "\r\n--" + std::string(boundary) + "--\r\n";
  return "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: multipart/form-data; boundary=" + std::string(boundary) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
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
  const std::uint64_t before = harness.resident_bytes() / 1024;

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
  if (resident_memory_tells) {
    EXPECT_TRUE(eventually([&] { return (during = harness.resident_bytes() / 1024) < before + bound_kib; }, 5s))
        << "RSS " << before << " KiB before, " << during << " KiB with " << stalled << " stalled uploads";
  }

  const std::string data(100 * 1024, 'n');
  RawConnection other(port, "127.0.0.2");
  other.send(upload_request(port, "normal.bin", data));
  const std::string reply = other.read_reply();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
  std::ifstream stored(save_ / "normal.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), data);

  // Given up, the stalled uploads leave nothing behind.
  clients.clear();
  EXPECT_TRUE(eventually([&] { return folder_names(save_) == std::vector<std::string>{"normal.bin"}; }, 10s));
}

}  // namespace
}  // namespace parcelora::testing
