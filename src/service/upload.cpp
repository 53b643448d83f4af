#include "service/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>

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

// An open file descriptor, closed by its last owner (a write still in flight keeps it open).
struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::close(fd); }
};

// The file of the part being written. Unless kept, it is removed when dropped, so a request
// abandoned mid-part leaves no truncated file that looks like a received one.
class PartFile {
public:
  PartFile() = default;
  PartFile(int fd, std::string path) : fd_(std::make_shared<Descriptor>(fd)), path_(std::move(path)) {}
  PartFile(PartFile&& other) noexcept : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {}
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (fd_) ::unlink(path_.c_str());
  }
  const std::shared_ptr<Descriptor>& descriptor() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the file and keeps it on disk.
  void keep() { fd_.reset(); }
  // Closes the file and removes it; a failed removal is ignored.
  void remove() {
    fd_.reset();
    ::unlink(path_.c_str());
  }

private:
  std::shared_ptr<Descriptor> fd_;
  std::string path_;
};

// The files that this request has stored so far. The form is all or nothing: unless kept, they are
// removed when the request fails or is abandoned, so no file stays that the list never shows.
class StoredFiles {
public:
  StoredFiles() = default;
  StoredFiles(const StoredFiles&) = delete;
  StoredFiles& operator=(const StoredFiles&) = delete;
  ~StoredFiles() {
    for (const std::string& path : paths_) ::unlink(path.c_str());
  }
  void add(std::string path) { paths_.push_back(std::move(path)); }
  void keep() { paths_.clear(); }

private:
  std::vector<std::string> paths_;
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
    log_write("[UPLOAD] Uploading file: " + debug_text(sent_name) + " -> " + debug_text(lossy_utf8(path)) + "\n");
    // Linux names hold no NUL byte; the call would see a shorter, different name.
    const int fd = path.find('\0') == std::string::npos
                       ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                       : (errno = EINVAL, -1);
    if (fd >= 0) return {PartFile(fd, path), candidate.name, 0};
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EEXIST) {
      log_write("[UPLOAD] Failed to create file " + debug_text(lossy_utf8(path)) + ": " + os_error_message(error) + "\n");
      return {PartFile(), candidate.name, error};
    }
    candidate = first_free_candidate(folder, base_name, candidate.index + 1);
  }
}

// Writes the bytes at the offset, whole; a write that accepts no bytes is an error.
std::optional<IoError> write_all(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError{errno, false};
    }
    if (n == 0) return IoError{0, true};
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// Writes chunks on the blocking pool while the next pieces of the body are read. Each write
// has its own offset, so several may be in flight; each holds its file and its piece buffer
// until it is done, and the form waits for one to end before it refills a held buffer.
class WriteBehind : public PieceHolder {
public:
  WriteBehind(const asio::any_io_executor& ex, asio::thread_pool& pool)
      : pool_(pool), done_(std::make_shared<Channel>(ex, MultipartForm::pieces)) {}
  void start(std::shared_ptr<Descriptor> file, std::shared_ptr<const char[]> piece, std::string_view data,
             std::uint64_t offset) {
    ++in_flight_;
    asio::post(pool_, [file = std::move(file), piece = std::move(piece), data, offset, done = done_]() mutable {
      const std::optional<IoError> error = write_all(file->fd, data, offset);
      piece.reset();  // released before the waiter learns of it
      file.reset();
      // Unbounded: a send never fails, a full buffer queues the message instead.
      if (!done->try_send(boost::system::error_code{}, error)) {
        done->async_send(boost::system::error_code{}, error, [](boost::system::error_code) {});
      }
    });
  }
  // The first error of the writes that have ended so far, without waiting.
  std::optional<IoError> error() {
    while (in_flight_ > 0 && done_->try_receive([this](boost::system::error_code, std::optional<IoError> e) { note(e); })) {
    }
    return error_;
  }
  bool in_flight() const { return in_flight_ > 0; }
  asio::awaitable<void> release() override {
    if (in_flight_ == 0) co_return;
    auto [ec, e] = co_await done_->async_receive(asio::as_tuple(asio::use_awaitable));
    note(e);
  }

private:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<IoError>)>;
  void note(const std::optional<IoError>& e) {
    --in_flight_;
    if (!error_) error_ = e;
  }
  asio::thread_pool& pool_;
  std::shared_ptr<Channel> done_;  // shared with the writes, which may end after an abandoned request
  std::size_t in_flight_ = 0;
  std::optional<IoError> error_;
};

// The request body as the connection reads it.
class ConnectionBody : public BodySource {
public:
  explicit ConnectionBody(BodyReader& reader) : reader_(reader) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer into) override { return reader_.read_some(into); }

private:
  BodyReader& reader_;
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
  StoredFiles stored;
  for (;;) {
    const MultipartEvent head = co_await form.next();
    if (head.kind == Kind::end) break;
    if (head.kind != Kind::part_begin) {
      log_write("[UPLOAD] multipart part error: " + multipart_error_debug(head.error) + "\n");
      co_return std::nullopt;
    }
    // Names are texts of this system: the stored file, its record and the log all take the repaired one.
    const std::string sent_name = lossy_utf8(head.part->file_name.value_or("unknown"));
    const std::string base_name = upload_base_name(sent_name);

    Created created = co_await run_blocking(blocking, [&] { return create_part_file(folder, sent_name, base_name); });
    if (created.error != 0) co_return std::nullopt;
    PartFile file = std::move(created.file);

    std::uint64_t written = 0;
    bool failed = false;
    WriteBehind behind(co_await asio::this_coro::executor, blocking);
    form.set_holder(&behind);
    MultipartEvent ev;
    std::optional<IoError> error;
    for (;;) {
      ev = co_await form.next();
      if (ev.kind != Kind::data || (error = behind.error())) break;
      std::shared_ptr<const char[]> piece = form.holder_of(ev.data);
      std::string_view data = ev.data;
      if (!piece) {  // the few bytes the reader kept itself: a copy of their own
        std::shared_ptr<char[]> copy(new char[data.size()]);
        std::memcpy(copy.get(), data.data(), data.size());
        data = std::string_view(copy.get(), data.size());
        piece = std::move(copy);
      }
      behind.start(file.descriptor(), std::move(piece), data, written);
      written += data.size();
    }
    while (behind.in_flight()) co_await behind.release();  // no write outlives the part
    form.set_holder(nullptr);
    if (!error) error = behind.error();
    if (error) {
      log_write("[UPLOAD] write error: " + io_error_debug(*error) + "\n");
      failed = true;
    } else if (ev.kind != Kind::part_end) {
      log_write("[UPLOAD] chunk read error: " + multipart_error_debug(ev.error) + "\n");
      failed = true;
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
    log_write("[UPLOAD] File saved successfully: " + debug_text(lossy_utf8(path)) + " (" + std::to_string(written) + " bytes)\n");
    const Finished finished = co_await run_blocking(blocking, [&file] {
      struct stat st;
      Finished out;
      if (::stat(file.path().c_str(), &st) != 0) {
        out.metadata_error = IoError{errno, false};
      } else {
        out.size = static_cast<std::uint64_t>(st.st_size);
      }
      file.keep();
      return out;
    });
    stored.add(path);
    if (finished.metadata_error) {
      log_write("[UPLOAD] metadata error: " + io_error_debug(*finished.metadata_error) + "\n");
      co_return std::nullopt;
    }
    records.push_back(UploadedFile{created.stored_name, finished.size, lossy_utf8(path), local_time_string(), "success"});
  }
  stored.keep();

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

asio::awaitable<std::variant<nlohmann::json, RouteRefusal>> api_upload_post(std::shared_ptr<ServerState> state,
                                                                             BodyReader& body, std::string boundary,
                                                                             std::optional<std::string> user_agent,
                                                                             asio::thread_pool& blocking) {
  ConnectionBody source(body);
  MultipartForm form(boundary, source);
  auto storing = store_upload_form(std::move(state), form, std::move(user_agent), blocking);  // see blocking.h
  std::optional<nlohmann::json> answer = co_await std::move(storing);
  if (answer) co_return std::move(*answer);
  co_return RouteRefusal{RefusalKind::not_found, {}};
}

}  // namespace parcelora
