// Offered paths that are no regular file, or that lie on a file system that stopped answering: a
// download of them must not hold the service's threads, its other clients or its exit.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/harness_process.h"
#include "service/service_fixture.h"
#include "transfer_client.h"

namespace parcelora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* attacker = "127.0.0.3";  // the normal client stays on 127.0.0.1

std::string download_request(const std::string& name) {
  return "GET /api/download/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The normal client, while the attack goes on: its upload is stored whole, and the pages and an
// offered file are served to it.
void normal_client_is_served(std::uint16_t port, const fs::path& scratch, const fs::path& save_folder,
                             const std::string& offered_name, const fs::path& offered) {
  const fs::path sent = scratch / "sent.bin";
  write_pattern_file(sent, 8 * 1024 * 1024, 19);
  const HttpReply up = upload_form(port, {{"file", "normal.bin", {}, sent}});
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.body, R"({"success":true})");
  EXPECT_TRUE(same_bytes(sent, save_folder / "normal.bin")) << "the normal client's upload";
  const HttpReply listed = fetch("GET", port, "/api/uploads");
  EXPECT_NE(listed.body.find("\"name\":\"normal.bin\""), std::string::npos) << listed.body;

  const HttpReply page = fetch("GET", port, "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<!doctype html><title>desk</title>");

  const fs::path got = scratch / "got.bin";
  const DownloadResult down = download_to(port, "/api/download/" + offered_name, got);
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.curl_code, 0);
  EXPECT_TRUE(same_bytes(offered, got)) << "the offered file";
}

class HostileFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "parcelora-hostile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "save");
    fs::create_directories(root_ / "dist");
    std::ofstream(root_ / "dist" / "index.html") << "<!doctype html><title>desk</title>";
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((root_ / "dist" / "pipe.html").c_str(), 0644), 0);
    write_pattern_file(root_ / "offered.bin", 3 * 1024 * 1024 + 5, 7);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// A FIFO opens only once a writer comes: its downloads must not wait for one. Each answers as a
// missing file, the pool stays free for the normal client, and the harness exits when told.
TEST_F(HostileFilesTest, OfferedFifoHoldsNeitherThePoolNorTheExit) {
  Harness h({"--pages-folder", (root_ / "dist").string()});
  const std::uint16_t port = h.start((root_ / "save").string());
  ASSERT_NE(port, 0);
  for (const char* name : {"pipe", "offered.bin"}) {
    const HttpReply offer = fetch("POST", port, "/api/files", {"Content-Type: application/json"},
                                  nlohmann::json{{"filePath", (root_ / name).string()}}.dump());
    ASSERT_EQ(offer.body, R"({"success":true})") << name;
  }

  std::vector<std::unique_ptr<RawConnection>> attack;
  for (int i = 0; i < 24; ++i) {
    attack.push_back(std::make_unique<RawConnection>(port, attacker));
    attack.back()->send(i % 4 == 3 ? "GET /pipe.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : download_request("pipe"));
  }
  for (auto& c : attack) {
    EXPECT_EQ(c->read_reply(false, 3s), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  }
  attack.clear();  // the clients close

  normal_client_is_served(port, root_, root_ / "save", "offered.bin", root_ / "offered.bin");
  bool exited = false;
  h.finish(&exited);
  EXPECT_TRUE(exited) << "the harness did not exit by itself";
}

// A FUSE mount whose server never answers: every lookup under it waits until the connection is
// aborted, as on a network share that went away.
class HungMount {
public:
  explicit HungMount(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
    mounted_ = ::mount("hung", at.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~HungMount() { release(); }
  bool mounted() const { return mounted_; }
  // Aborts the connection: the opens that wait fail, and the mount goes.
  void release() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  fs::path at_;
  int fd_ = -1;
  bool mounted_ = false;
};

class HungMountTest : public ServiceTest {
protected:
  void TearDown() override {
    if (mount_) mount_->release();  // lets go of opens that still wait, whatever the test found
    ServiceTest::TearDown();
  }
  std::unique_ptr<HungMount> mount_;
};

// Downloads of a file on the hung mount give up at the idle timeout and answer 404; more of them
// than there are threads for opens leave the blocking pool, the pages and the other offered files
// to the normal client.
TEST_F(HungMountTest, OpensOnAHungMountGiveUpAndHoldNoPoolThread) {
  mount_ = std::make_unique<HungMount>(root_ / "hung");
  if (!mount_->mounted()) GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and the right to mount)";
  ServiceOptions o = options();
  o.idle_timeout = 500ms;
  start_with(o);
  const fs::path offered = root_ / "offered.bin";
  write_pattern_file(offered, 2 * 1024 * 1024 + 3, 11);
  state_->shared_files.with([&](auto& files) {
    files.push_back(SharedFile{"hung.bin", 1, (root_ / "hung" / "hung.bin").string()});
    files.push_back(SharedFile{"offered.bin", 0, offered.string()});
  });

  std::vector<std::unique_ptr<RawConnection>> attack;
  for (int i = 0; i < 24; ++i) {
    attack.push_back(std::make_unique<RawConnection>(port_, attacker));
    attack.back()->send(download_request("hung.bin"));
  }
  for (auto& c : attack) {
    EXPECT_EQ(c->read_reply(false, 3s), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  }
  normal_client_is_served(port_, root_, save_, "offered.bin", offered);
}

}  // namespace
}  // namespace parcelora::testing
