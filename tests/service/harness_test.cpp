// The service_harness line protocol, as the page tests drive it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/origin.h"
#include "http_client.h"

namespace parcelora::testing {
namespace {

using namespace std::chrono_literals;

class Harness {
public:
  explicit Harness(std::vector<std::string> args) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      std::vector<char*> argv{const_cast<char*>(SERVICE_HARNESS_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(SERVICE_HARNESS_PATH, argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    err_ = err[0];
    out_reader_ = std::thread([this, fd = out[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mutex_);
        out_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~Harness() {
    if (in_ >= 0) ::close(in_);
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    out_reader_.join();
    ::close(err_);
  }

  // Sends one line and returns the JSON answer line from standard error.
  nlohmann::json command(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string answer;
    char ch;
    pollfd p{err_, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(err_, &ch, 1) == 1 && ch != '\n') answer += ch;
    return nlohmann::json::parse(answer);
  }

  // Waits until standard output holds the text.
  bool output_has(const std::string& text, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (out_.find(text) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return out_;
  }

private:
  pid_t pid_ = -1;
  int in_ = -1, err_ = -1;
  std::thread out_reader_;
  std::mutex mutex_;
  std::string out_;
};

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

}  // namespace
}  // namespace parcelora::testing
