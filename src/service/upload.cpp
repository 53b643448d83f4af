#include "service/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <vector>

#include "service/blocking.h"
#include "service/log.h"
#include "service/os_error.h"
#include "service/text_forms.h"
#include "service/upload_names.h"
#include "service/user_agent.h"

namespace parcelora {

namespace {

using Kind = MultipartEvent::Kind;

// An OS error code, or a write that accepted no bytes.
struct IoError {
  int code = 0;
  bool write_zero = false;
};

std::string io_error_debug(const IoError& e) {
  if (e.write_zero) return "Custom { kind: WriteZero, error: \"failed to write whole buffer\" }";
  return os_error_debug(e.code);
}

std::string join(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// The file of the part being written. Unless kept, it is closed and removed when dropped, so a
// request abandoned mid-part leaves no truncated file that looks like a received one.
class PartFile {
public:
  PartFile() = default;
  PartFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  PartFile(PartFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the file and keeps it on disk.
  void keep() { ::close(std::exchange(fd_, -1)); }
  // Closes the file and removes it; a failed removal is ignored.
  void remove() {
    ::close(std::exchange(fd_, -1));
    ::unlink(path_.c_str());
  }

private:
  int fd_ = -1;
  std::string path_;
};

struct Created {
  PartFile file;
  std::string stored_name;
  int error = 0;  // the creation failed with this code
};

// Names and creates the part's file exclusively; on a clash with a file that appeared meanwhile,
// moves on to the next free candidate.
Created create_part_file(const std::string& folder, const std::string& sent_name, const std::string& base_name) {
  Candidate candidate = first_free_candidate(folder, base_name, 0);
  for (;;) {
    const std::string path = join(folder, candidate.name);
    log_write("[UPLOAD] Uploading file: " + lossy_utf8(sent_name) + " -> " + lossy_utf8(path) + "\n");
    // Linux names hold no NUL byte; the call would see a shorter, different name.
    const int fd = path.find('\0') == std::string::npos
                       ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                       : (errno = EINVAL, -1);
    if (fd >= 0) return {PartFile(fd, path), candidate.name, 0};
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EEXIST) {
      log_write("[UPLOAD] Failed to create file " + quoted_form(lossy_utf8(path)) + ": " + os_error_message(error) + "\n");
      return {PartFile(), candidate.name, error};
    }
    candidate = first_free_candidate(folder, base_name, candidate.index + 1);
  }
}

std::optional<IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError{errno, false};
    }
    if (n == 0) return IoError{0, true};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// The request body as the connection reads it, in pieces of what each read brings.
class ConnectionBody : public BodySource {
public:
  static constexpr std::size_t piece_size = 512 * 1024;
  explicit ConnectionBody(BodyReader& reader) : reader_(reader), buffer_(new char[piece_size]) {}
  asio::awaitable<std::string_view> read_some() override {
    const std::size_t n = co_await reader_.read_some(asio::buffer(buffer_.get(), piece_size));
    co_return std::string_view(buffer_.get(), n);
  }

private:
  BodyReader& reader_;
  std::unique_ptr<char[]> buffer_;
};

struct Finished {
  bool stored = false;
  std::optional<IoError> metadata_error;
  std::uint64_t size = 0;
};

}  // namespace

asio::awaitable<std::optional<nlohmann::json>> store_upload_form(std::shared_ptr<ServerState> state,
                                                                 MultipartForm& form,
                                                                 std::optional<std::string> user_agent,
                                                                 asio::thread_pool& blocking) {
  const std::string folder = state->save_path.get();
  log_write("api_upload_post called, save_path: " + folder + "\n");

  std::vector<UploadedFile> records;
  for (;;) {
    const MultipartEvent head = co_await form.next();
    if (head.kind == Kind::end) break;
    if (head.kind != Kind::part_begin) {
      log_write("[UPLOAD] multipart part error: " + multipart_error_debug(head.error) + "\n");
      co_return std::nullopt;
    }
    const std::string sent_name = head.part->file_name.value_or("unknown");
    const std::string base_name = upload_base_name(sent_name);

    Created created = co_await run_blocking(blocking, [&] { return create_part_file(folder, sent_name, base_name); });
    if (created.error != 0) co_return std::nullopt;
    PartFile file = std::move(created.file);

    std::uint64_t written = 0;
    bool failed = false;
    for (;;) {
      const MultipartEvent ev = co_await form.next();
      if (ev.kind == Kind::part_end) break;
      if (ev.kind != Kind::data) {
        log_write("[UPLOAD] chunk read error: " + multipart_error_debug(ev.error) + "\n");
        failed = true;
        break;
      }
      const int fd = file.fd();
      const std::optional<IoError> error = co_await run_blocking(blocking, [fd, data = ev.data] { return write_all(fd, data); });
      if (error) {
        log_write("[UPLOAD] write error: " + io_error_debug(*error) + "\n");
        failed = true;
        break;
      }
      written += ev.data.size();
    }

    // Writes go straight to the file, so there is nothing left to flush here.
    if (failed) {
      co_await run_blocking(blocking, [&file] {
        file.remove();
        return true;
      });
      co_return std::nullopt;
    }
    const std::string path = file.path();
    log_write("[UPLOAD] File saved successfully: " + lossy_utf8(path) + " (" + std::to_string(written) + " bytes)\n");
    const Finished finished = co_await run_blocking(blocking, [&file] {
      struct stat st;
      Finished out;
      if (::stat(file.path().c_str(), &st) != 0) {
        out.metadata_error = IoError{errno, false};
      } else {
        out.size = static_cast<std::uint64_t>(st.st_size);
      }
      file.keep();  // a file whose metadata fails stays on disk too
      return out;
    });
    if (finished.metadata_error) {
      log_write("[UPLOAD] metadata error: " + io_error_debug(*finished.metadata_error) + "\n");
      co_return std::nullopt;
    }
    records.push_back(UploadedFile{created.stored_name, finished.size, lossy_utf8(path), local_time_string(), "success"});
  }

  state->deleted_uploads.with([&](auto& hidden) {
    for (const UploadedFile& r : records) hidden.erase(r.name);
  });
  for (UploadedFile& r : records) {
    state->uploaded_files.with([&](auto& files) { files.push_back(std::move(r)); });
  }
  const std::size_t total = state->uploaded_files.with([](const auto& files) { return files.size(); });
  log_write("[UPLOAD] Total uploaded files in state: " + std::to_string(total) + "\n");
  if (is_mobile_user_agent(user_agent)) {
    note_phone_contact(*state);
    log_write("is_scanned set to true\n");
  }
  const Millis now = now_millis();
  state->files_timestamp.set(now);
  co_return nlohmann::json{{"success", true}};
}

}  // namespace parcelora


namespace parcelora {

asio::awaitable<std::variant<nlohmann::json, RouteRefusal>> api_upload_post(std::shared_ptr<ServerState> state,
                                                                             BodyReader& body, std::string boundary,
                                                                             std::optional<std::string> user_agent,
                                                                             asio::thread_pool& blocking) {
  ConnectionBody source(body);
  MultipartForm form(boundary, source);
  std::optional<nlohmann::json> answer = co_await store_upload_form(std::move(state), form, std::move(user_agent), blocking);
  if (answer) co_return std::move(*answer);
  co_return RouteRefusal{RefusalKind::not_found, {}};
}

}  // namespace parcelora
