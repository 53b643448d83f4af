#include "service/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "service/blocking.h"
#include "service/log.h"
#include "service/os_error.h"
#include "service/part_writer.h"
#include "service/log_forms.h"
#include "service/upload_names.h"
#include "service/user_agent.h"

namespace parcelora {

namespace {

using Kind = MultipartEvent::Kind;

std::string io_error_debug(const IoError& e) {
  if (e.write_zero) return "Custom { kind: WriteZero, error: \"failed to write whole buffer\" }";
  return os_error_debug(e.code);
}

std::string join(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// The files that this request has stored so far. The form is all or nothing: unless kept, they are
// removed when the request fails or is abandoned, so no file stays that the list never shows.
class StoredFiles {
public:
  StoredFiles() = default;
  StoredFiles(const StoredFiles&) = delete;
  StoredFiles& operator=(const StoredFiles&) = delete;
  ~StoredFiles() { remove(); }
  void add(std::string path) { paths_.push_back(std::move(path)); }
  void keep() { paths_.clear(); }
  // Removes them now; failed removals are ignored.
  void remove() {
    for (const std::string& path : paths_) ::unlink(path.c_str());
    paths_.clear();
  }

private:
  std::vector<std::string> paths_;
};

// Names and creates the part's file exclusively; on a clash with a file that appeared meanwhile,
// moves on to the next free candidate.
Created create_part_file(FormNames& names, const std::string& sent_name, const std::string& base_name) {
  Candidate candidate = names.first_free(base_name);
  for (;;) {
    const std::string path = join(names.folder(), candidate.name);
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
    candidate = names.after_clash(base_name, candidate);
  }
}

// Stores the parts of the form one after another; nothing when one fails. Every file stored is
// noted in `stored`.
asio::awaitable<std::optional<std::vector<UploadedFile>>> store_parts(const std::string& folder, MultipartForm& form,
                                                                      asio::thread_pool& blocking,
                                                                      StoredFiles& stored) {
  std::vector<UploadedFile> records;
  // Used by one creation job at a time, each queued after the last has finished; shared with them,
  // as a job may outlive the request.
  const auto names = std::make_shared<FormNames>(folder);
  for (;;) {
    const MultipartEvent head = co_await form.next();
    if (head.kind == Kind::end) break;
    if (head.kind != Kind::part_begin) {
      log_write("[UPLOAD] multipart part error: " + multipart_error_debug(head.error) + "\n");
      co_return std::nullopt;
    }
    // Names are texts of this system: the stored file, its record and the log all take the repaired one.
    const std::string sent_name = without_controls(lossy_utf8(head.part->file_name.value_or("unknown")));
    const std::string base_name = upload_base_name(sent_name);

    // The creation and the bytes already in hand go to the pool as one job; a part that is all in
    // hand is also measured and closed there. The body is read on only once the file exists.
    PartWriter writer(blocking);
    writer.create([names, sent_name, base_name] { return create_part_file(*names, sent_name, base_name); });
    form.set_holder(&writer);
    std::uint64_t written = 0;
    const auto take = [&](std::string_view data) {
      std::shared_ptr<const char[]> piece = form.lend(data);
      if (!piece) {  // the few bytes the reader kept itself: a copy of their own
        std::shared_ptr<char[]> copy(new char[data.size()]);
        std::memcpy(copy.get(), data.data(), data.size());
        data = std::string_view(copy.get(), data.size());
        piece = std::move(copy);
      }
      writer.write(std::move(piece), data, written);
      written += data.size();
    };
    MultipartEvent ev = form.next_ready();
    for (; ev.kind == Kind::data; ev = form.next_ready()) take(ev.data);
    if (ev.kind == Kind::part_end) writer.finish();
    auto creating = writer.wait_until_idle();  // awaited by name: see blocking.h
    co_await std::move(creating);
    if (writer.create_error() != 0) co_return std::nullopt;
    if (ev.kind == Kind::need_more) {
      for (;;) {
        ev = co_await form.next();
        if (ev.kind != Kind::data || writer.failed()) break;  // a failed write stops taking chunks
        take(ev.data);
      }
      if (ev.kind == Kind::part_end) writer.finish();
      auto writing = writer.wait_until_idle();  // no write outlives the part
      co_await std::move(writing);
    }
    form.set_holder(nullptr);
    Created created = writer.take_created();

    bool failed = false;
    if (const auto error = writer.write_error()) {
      log_write("[UPLOAD] write error: " + io_error_debug(*error) + "\n");
      failed = true;
    } else if (ev.kind != Kind::part_end) {
      log_write("[UPLOAD] chunk read error: " + multipart_error_debug(ev.error) + "\n");
      failed = true;
    }
    // Writes go straight to the file, so there is nothing left to flush here.
    if (failed) {
      co_await run_blocking(blocking, [&created] {
        created.file.remove();
        return true;
      });
      co_return std::nullopt;
    }
    const std::string path = created.file.path();
    log_write("[UPLOAD] File saved successfully: " + debug_text(lossy_utf8(path)) + " (" + std::to_string(written) + " bytes)\n");
    stored.add(path);
    created.file.keep();  // from here on the request's files go with `stored`
    if (const auto error = writer.metadata_error()) {
      log_write("[UPLOAD] metadata error: " + io_error_debug(*error) + "\n");
      co_return std::nullopt;
    }
    records.push_back(UploadedFile{created.stored_name, writer.size(), lossy_utf8(path), local_time_string(), "success"});
  }
  co_return records;
}

}  // namespace

asio::awaitable<std::optional<nlohmann::json>> store_upload_form(std::shared_ptr<ServerState> state,
                                                                 MultipartForm& form,
                                                                 std::optional<std::string> user_agent,
                                                                 asio::thread_pool& blocking) {
  const std::string folder = state->save_path.get();
  log_write("api_upload_post called, save_path: " + folder + "\n");

  StoredFiles stored;  // an abandoned request removes them as it unwinds
  auto storing = store_parts(folder, form, blocking, stored);  // awaited by name: see blocking.h
  std::optional<std::vector<UploadedFile>> records = co_await std::move(storing);
  if (!records) {
    // All or nothing: what the form stored goes before the client is told, on the pool like all file work.
    auto removing = run_blocking(blocking, [&stored] {
      stored.remove();
      return true;
    });
    co_await std::move(removing);
    co_return std::nullopt;
  }
  stored.keep();

  state->deleted_uploads.with([&](auto& hidden) {
    for (const UploadedFile& r : *records) hidden.erase(r.name);
  });
  for (UploadedFile& r : *records) {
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

asio::awaitable<RouteAnswer> api_upload_post(std::shared_ptr<ServerState> state, BodyReader& body,
                                             std::string boundary, std::optional<std::string> user_agent,
                                             asio::thread_pool& blocking) {
  MultipartForm form(boundary, body);
  auto storing = store_upload_form(std::move(state), form, std::move(user_agent), blocking);  // see blocking.h
  std::optional<nlohmann::json> answer = co_await std::move(storing);
  if (answer) co_return json_reply(answer->dump());
  co_return RouteRefusal{RefusalKind::not_found, {}};
}

}  // namespace parcelora
