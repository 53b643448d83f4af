// An upload whose file cannot be written to the end, over real HTTP.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "service/service_fixture.h"
#include "transfer_client.h"

namespace parcelora::testing {
namespace {

namespace fs = std::filesystem;

// While it lives, no file of this process may grow past the limit: a write beyond it fails with
// EFBIG (SIGXFSZ is ignored, so the process is not killed). Root is held to it as well.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit saved_{};
  sighandler_t old_handler_{};
};

class UploadWriteError : public ServiceTest {};

TEST_F(UploadWriteError, RemovesThePartAndRefuses) {
  start();
  const auto stamp = state_->files_timestamp.get();
  log_.take();
  HttpReply r;
  {
    FileSizeLimit limit(64 * 1024);
    r = upload_form(port_, {{"file", "big.bin", std::string(1024 * 1024, 'w'), {}}});
  }
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "HTTP method not allowed");
  EXPECT_TRUE(fs::is_empty(save_)) << "the partly written file is removed";
  EXPECT_TRUE(state_->uploaded_files.get().empty());
  EXPECT_EQ(state_->files_timestamp.get(), stamp);
  const std::string log = log_.take();
  EXPECT_NE(log.find("[UPLOAD] Uploading file: \"big.bin\" -> \"" + (save_ / "big.bin").string() + "\"\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[UPLOAD] write error: Os { code: 27, kind: FileTooLarge, message: \"File too large\" }\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("File saved successfully"), std::string::npos) << log;

  // Without the limit the same upload is stored.
  r = upload_form(port_, {{"file", "big.bin", std::string(1024 * 1024, 'w'), {}}});
  EXPECT_EQ(r.body, R"({"success":true})");
  EXPECT_EQ(fs::file_size(save_ / "big.bin"), 1024u * 1024u);
}

}  // namespace
}  // namespace parcelora::testing
