// What one client's text and bodies make the service hold, read from the service process's
// resident memory while the client presses; another client (another loopback address) is served
// meanwhile and keeps what it stored.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness_process.h"
#include "http_client.h"

namespace parcelora::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t mib = 1024 * 1024;
const char* const other_client = "127.0.0.2";

std::string request(const std::string& method, const std::string& target, const std::string& body = {},
                    const std::string& headers = {}) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         (body.empty() && method != "POST" ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
         "\r\n" + body;
}

class ClientMemoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "parcelora-memory-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    save_ = pattern;
    port_ = harness_.start(save_.string());
    ASSERT_NE(port_, 0);
    // The other client stores a file before the pressing starts.
    const std::string form =
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"keep.txt\"\r\n\r\nkept bytes\r\n--B--\r\n";
    RawConnection c(port_, other_client);
    c.send(request("POST", "/api/upload", form, "Content-Type: multipart/form-data; boundary=B\r\n"));
    ASSERT_TRUE(c.read_reply().ends_with(R"({"success":true})"));
  }
  void TearDown() override {
    harness_.finish();
    std::filesystem::remove_all(save_);
  }

  // One request of the other client, answered 200.
  void other_client_is_served(const std::string& req, const std::string& reply_end) {
    RawConnection c(port_, other_client);
    c.send(req);
    const std::string reply = c.read_reply(false, 10s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 200);
    EXPECT_NE(reply.find(reply_end), std::string::npos) << reply.substr(0, 400);
  }
  void other_clients_file_is_kept() {
    other_client_is_served(request("GET", "/api/uploads"), R"("name":"keep.txt")");
    std::ifstream in(save_ / "keep.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept bytes");
  }
  std::size_t resident() { return harness_.resident_bytes(); }
  // What the press left resident is small beside what it sent (tens of MiB).
  static void expect_little_growth(std::size_t before, std::size_t after, const std::string& when) {
    if (!resident_memory_tells) return;
    EXPECT_LT(after, before + 16 * mib) << "resident " << before / 1024 << " KiB before, " << after / 1024 << " KiB "
                                        << when;
  }

  // The service's log (a line per request, names included) is not what is measured here.
  Harness harness_{{}, {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null"}};
  std::filesystem::path save_;
  std::uint16_t port_ = 0;
};

// Removal requests for names that no record bears, pipelined on four connections: the service
// keeps none of the names.
TEST_F(ClientMemoryTest, RemovalsOfUnknownNamesHoldNoMemory) {
  const std::string long_name(15000, 'n');
  constexpr int connections = 4, batches = 20, per_batch = 50;  // 4000 names of 15 KB: 60 MB
  const auto press = [&](int id, int batch_count) {
    RawConnection c(port_);
    for (int b = 0; b < batch_count; ++b) {
      std::string batch;
      for (int i = 0; i < per_batch; ++i) {
        const std::string name = long_name + "-" + std::to_string(id) + "-" + std::to_string(b * per_batch + i);
        batch += request("DELETE", (i % 2 ? "/api/files/" : "/api/uploads/") + name);
      }
      c.send(batch);
      for (int i = 0; i < per_batch; ++i) {
        const std::string reply = c.read_reply(false, 10s);
        if (!reply.starts_with("HTTP/1.1 200 ")) {
          ADD_FAILURE() << "removal " << i << " of batch " << b << ": " << reply.substr(0, 100);
          return;
        }
      }
    }
  };
  press(connections, 1);  // the service's buffers and the allocator's pools at their working size
  const std::size_t before = resident();

  std::atomic<int> pressing = connections;
  std::vector<std::thread> clients;
  for (int id = 0; id < connections; ++id) clients.emplace_back([&, id] {
    press(id, batches);
    --pressing;
  });
  int served = 0;
  do {
    other_client_is_served(request("GET", "/api/uploads"), R"("name":"keep.txt")");
    ++served;
  } while (pressing > 0 && !::testing::Test::HasFailure());
  for (auto& t : clients) t.join();

  expect_little_growth(before, resident(), "after");
  EXPECT_GE(served, 1);
  other_clients_file_is_kept();
}

// JSON bodies sent all but their last byte, then held open: those above the body limit are refused
// at once, and those within it hold no more than one address's share.
TEST_F(ClientMemoryTest, StalledJsonBodiesHoldLittleMemory) {
  other_client_is_served(request("POST", "/api/mode", R"({"mode":"send"})"), R"("success":true)");
  const std::size_t before = resident();

  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (const std::size_t length : {mib, 32 * 1024ul}) {
    const std::string pad(length - 19, ' ');
    const std::string body = R"({"mode":"receive"})" + pad;  // the last byte is never sent
    for (int i = 0; i < 100; ++i) {
      stalled.push_back(std::make_unique<RawConnection>(port_));
      // A body refused at once may meet a closed connection.
      stalled.back()->try_send("POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) +
                               "\r\n\r\n" + body);
    }
  }
  other_client_is_served(request("POST", "/api/mode", R"({"mode":"receive"})"), R"({"mode":"receive","success":true})");
  other_client_is_served(request("GET", "/api/mode"), R"("mode":"receive")");

  expect_little_growth(before, resident(), "with 200 bodies stalled");
  other_clients_file_is_kept();
}

}  // namespace
}  // namespace parcelora::testing
