#include "service/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "service/blocking.h"
#include "service/download_headers.h"
#include "service/file_body.h"

namespace parcelora {

asio::awaitable<std::variant<StreamedReply, RouteRefusal>> api_download_get(std::string name,
                                                                             std::shared_ptr<ServerState> state,
                                                                             std::optional<std::string> user_agent,
                                                                             asio::thread_pool& blocking) {
  const RouteRefusal not_found{RefusalKind::not_found, {}};
  std::optional<std::string> path = state->shared_files.with([&](const auto& files) -> std::optional<std::string> {
    const auto it = std::find_if(files.begin(), files.end(), [&](const SharedFile& f) { return f.name == name; });
    if (it == files.end()) return std::nullopt;
    return it->path;
  });
  // A path with a NUL byte would name a different, shorter path.
  if (!path || path->find('\0') != std::string::npos) co_return not_found;

  struct stat st;
  if (::stat(path->c_str(), &st) != 0) co_return not_found;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string content_type(content_type_for_name(name, user_agent));
  const std::string encoded = percent_encode(name);

  // A folder opens for reading here, but it is no file to send. (The closure holds nothing with
  // a destructor: see blocking.h.)
  const char* file_path = path->c_str();
  const int fd = co_await run_blocking(blocking, [file_path] {
    const int fd = ::open(file_path, O_RDONLY | O_CLOEXEC);
    struct stat opened;
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || S_ISDIR(opened.st_mode))) {
      ::close(fd);
      return -1;
    }
    return fd;
  });
  if (fd < 0) co_return not_found;
  auto file = std::make_shared<FileHandle>(fd);

  StreamedReply reply;
  reply.head.result(http::status::ok);
  reply.head.insert("Content-Disposition", "attachment; filename=\"" + encoded + "\"; filename*=UTF-8''" + encoded);
  reply.head.insert("Content-Type", content_type);
  reply.head.insert("Content-Length", std::to_string(size));
  reply.head.insert("Cache-Control", "no-cache, no-store, must-revalidate");
  reply.head.insert("Pragma", "no-cache");
  reply.head.insert("Expires", "0");
  reply.head.insert("Access-Control-Expose-Headers", "Content-Length");
  reply.body = [file, size, &blocking](BodyWriter& out) { return send_file_range(out, file, 0, size, blocking); };
  co_return reply;
}

}  // namespace parcelora
