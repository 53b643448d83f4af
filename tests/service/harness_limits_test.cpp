// The service in a harness process of its own: its descriptor limit, and the order in which its
// log lines and its answers leave the process.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "harness_process.h"
#include "http_client.h"

namespace parcelora::testing {
namespace {

using namespace std::chrono_literals;

// A harness whose standard output and standard error share one pipe, so that what it reads shows
// the order of the writes; started with the given descriptor limit.
class SharedPipeHarness {
public:
  explicit SharedPipeHarness(std::optional<rlimit> files = std::nullopt) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      if (files && ::setrlimit(RLIMIT_NOFILE, &*files) != 0) ::_exit(126);
      const char* argv[] = {SERVICE_HARNESS_PATH, nullptr};
      ::execv(SERVICE_HARNESS_PATH, const_cast<char**>(argv));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~SharedPipeHarness() {
    ::close(in_);
    reap_child(pid_, 5s);
    ::close(out_);
  }

  // Sends one line; returns what the harness wrote up to and including its answer line.
  std::string command(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string got;
    char ch;
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out_, &ch, 1) == 1) {
      got += ch;
      const std::size_t line_start = got.rfind('\n', got.size() - 2);
      if (ch == '\n' && got.compare(line_start == std::string::npos ? 0 : line_start + 1, 6, "{\"ok\":") == 0) break;
    }
    return got;
  }

  // The soft and hard "Max open files" of the process, as /proc shows them.
  std::string files_limit() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/limits");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Max open files")) {
        std::istringstream fields(line.substr(14));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
      }
    }
    return {};
  }

private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

class HarnessLimitsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "parcelora-limits-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    save_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(save_); }
  std::string start_line() const { return "start 127.0.0.1 0 " + save_.string(); }
  static std::uint16_t port_of(const std::string& answer) {
    const std::size_t at = answer.find("\"bound_port\":");
    return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoul(answer.substr(at + 13)));
  }
  std::filesystem::path save_;
};

// Every start's started line is out before its answer, restart after restart.
TEST_F(HarnessLimitsTest, StartedLineComesBeforeTheAnswer) {
  SharedPipeHarness h;
  for (int i = 0; i < 30; ++i) {
    const std::string out = h.command(start_line());
    ASSERT_NE(out.find("\"ok\":true"), std::string::npos) << out;
    EXPECT_NE(out.find("Server started successfully on 127.0.0.1:0\n"), std::string::npos) << "start " << i << ":\n" << out;
  }
}

TEST_F(HarnessLimitsTest, StartLiftsTheSoftDescriptorLimitToTheHardOne) {
  SharedPipeHarness h(rlimit{200, 400});
  h.command("frobnicate");  // answered once the harness runs
  EXPECT_EQ(h.files_limit(), "200 400");
  ASSERT_NE(h.command(start_line()).find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(h.files_limit(), "400 400");
}

// Out of descriptors, the listener waits and accepts again once connections have closed.
TEST_F(HarnessLimitsTest, AcceptResumesWhenDescriptorsAreFreeAgain) {
  SharedPipeHarness h(rlimit{64, 64});
  const std::uint16_t port = port_of(h.command(start_line()));
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 80; ++i) held.push_back(std::make_unique<RawConnection>(port));
  // The last ones wait in the listen queue: the service has no descriptor left to take them.
  const std::unique_ptr<RawConnection> last = std::move(held.back());
  held.pop_back();
  last->send("GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_EQ(last->read_reply(false, 500ms), "") << "served although the descriptors should have run out";
  held.clear();
  EXPECT_NE(last->read_reply(false, 5s).find("HTTP/1.1 200 OK"), std::string::npos) << "the queued connection";
  RawConnection fresh(port);
  fresh.send("GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(fresh.read_reply(false, 5s).find("HTTP/1.1 200 OK"), std::string::npos) << "a new connection";
}

}  // namespace
}  // namespace parcelora::testing
