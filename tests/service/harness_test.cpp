// The service_harness line protocol, as the page tests drive it.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/origin.h"
#include "harness_process.h"
#include "http_client.h"

namespace parcelora::testing {
namespace {

using namespace std::chrono_literals;

class HarnessTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "parcelora-harness-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "save folder");
    std::filesystem::create_directories(root_ / "dist");
    std::ofstream(root_ / "dist" / "mobile.html") << "phone";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(HarnessTest, StartStopRestartAndTheClock) {
  Harness h({"--window-origin", "http://desk.test", "--pages-folder", (root_ / "dist").string()});
  const std::string save = (root_ / "save folder").string();  // a blank in the path
  nlohmann::json a = h.command("start 127.0.0.1 0 " + save);
  ASSERT_TRUE(a["ok"].get<bool>()) << a.dump();
  EXPECT_EQ(a["answer"], "服务已启动，监听 127.0.0.1:0");
  const auto port = a["bound_port"].get<std::uint16_t>();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(h.output_has("Resolved dist path: \"" + (root_ / "dist").string() +
                           "\"\nServer started successfully on 127.0.0.1:0\n"));

  // The window origin given on the command line is admitted.
  HttpReply r = fetch("GET", port, "/api/mode", {"Origin: http://desk.test"});
  EXPECT_EQ(r.headers.at("access-control-allow-origin"), "http://desk.test");
  EXPECT_EQ(fetch("GET", port, "/mobile").body, "phone");
  EXPECT_TRUE(h.output_has("[REQ] GET /mobile - 200 "));

  // The scan flag lapses 8 s after the last phone contact, on the harness's clock.
  fetch("GET", port, "/api/scan?mode=send");
  EXPECT_EQ(fetch("GET", port, "/api/is-scanned").body, R"({"mode":"send","scanned":true})");
  EXPECT_TRUE(h.command("advance-clock 8000")["ok"].get<bool>());
  EXPECT_EQ(fetch("GET", port, "/api/is-scanned").body, R"({"mode":"send","scanned":false})");

  // A restart on the same port while the service runs.
  a = h.command("start 127.0.0.1 " + std::to_string(port) + " " + save);
  EXPECT_TRUE(a["ok"].get<bool>()) << a.dump();
  EXPECT_EQ(a["bound_port"], port);
  EXPECT_EQ(fetch("GET", port, "/api/files").status, 200);

  a = h.command("stop");
  EXPECT_EQ(a, (nlohmann::json{{"ok", true}, {"answer", nullptr}}));
  bool refused = false;
  for (int i = 0; i < 200 && !(refused = connection_refused(port)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(refused);

  a = h.command("start 127.0.0.1 0 " + (root_ / "none").string());
  EXPECT_EQ(a, (nlohmann::json{{"ok", false}, {"error", "保存路径不存在: " + (root_ / "none").string()}}));
  EXPECT_FALSE(h.command("frobnicate")["ok"].get<bool>());
}

TEST_F(HarnessTest, DefaultsFindThePagesAndAdmitTheWindowOrigin) {
  Harness h({"--idle-timeout-ms", "200"});
  const nlohmann::json a = h.command("start 127.0.0.1 0 " + (root_ / "save folder").string());
  ASSERT_TRUE(a["ok"].get<bool>()) << a.dump();
  const auto port = a["bound_port"].get<std::uint16_t>();
  EXPECT_TRUE(h.output_has("Resolved dist path: "));
  const HttpReply r = fetch("GET", port, "/api/files", {"Origin: " + window_page_origin()});
  EXPECT_EQ(r.headers.at("access-control-allow-origin"), window_page_origin());
  RawConnection silent(port);
  EXPECT_TRUE(silent.closed_within(3s));
}

// Lines are written by a writer thread of their own: under concurrent requests each still comes
// out whole and in the order its replies became ready, and none is lost when the process ends.
TEST_F(HarnessTest, LogLinesStayWholeAndOrderedUpToTheExit) {
  Harness h({"--pages-folder", (root_ / "dist").string()});
  const nlohmann::json a = h.command("start 127.0.0.1 0 " + (root_ / "save folder").string());
  ASSERT_TRUE(a["ok"].get<bool>()) << a.dump();
  const auto port = a["bound_port"].get<std::uint16_t>();
  constexpr int clients = 8, requests = 25;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([port, c] {
      for (int i = 0; i < requests; ++i) fetch("GET", port, "/api/mode", {"User-Agent: client-" + std::to_string(c)});
    });
  for (auto& t : threads) t.join();

  bool exited = false;
  const std::string out = h.finish(&exited);  // at once: whatever is still queued must be written at exit
  EXPECT_TRUE(exited);
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.back(), '\n');
  std::map<std::string, std::vector<std::string>> by_client;  // each client's lines, kinds only
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    static const std::regex debug_line(R"re(\[DEBUG\] api_mode_get - PC request, UA: Some\("(client-\d)"\))re");
    static const std::regex req_line(R"re(\[REQ\] GET /api/mode - 200 \S+ - UA: (client-\d))re");
    std::smatch m;
    if (std::regex_match(line, m, debug_line)) by_client[m[1]].push_back("DEBUG");
    else if (std::regex_match(line, m, req_line)) by_client[m[1]].push_back("REQ");
    else EXPECT_TRUE(line.starts_with("Resolved dist path: ") || line.starts_with("Server started successfully"))
        << line;
  }
  ASSERT_EQ(by_client.size(), static_cast<std::size_t>(clients));
  std::vector<std::string> expected;
  for (int i = 0; i < requests; ++i) expected.insert(expected.end(), {"DEBUG", "REQ"});
  for (const auto& [client, kinds] : by_client) EXPECT_EQ(kinds, expected) << client;
}

}  // namespace
}  // namespace parcelora::testing
