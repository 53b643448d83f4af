#include "service/download.h"

#include <sys/stat.h>

#include <algorithm>

#include "service/download_headers.h"
#include "service/file_body.h"

namespace parcelora {

asio::awaitable<RouteAnswer> api_download_get(std::string name,
                                                                             std::shared_ptr<ServerState> state,
                                                                             std::optional<std::string> user_agent,
                                                                             asio::thread_pool& blocking,
                                                                             IdleTimeout open_limit) {
  const RouteRefusal not_found{RefusalKind::not_found, {}};
  std::optional<std::string> path = state->shared_files.with([&](const auto& files) -> std::optional<std::string> {
    const auto it = std::find_if(files.begin(), files.end(), [&](const SharedFile& f) { return f.name == name; });
    if (it == files.end()) return std::nullopt;
    return it->path;
  });
  // A path with a NUL byte would name a different, shorter path.
  if (!path || path->find('\0') != std::string::npos) co_return not_found;

  // The metadata comes from the open file: one lookup of the path, no wait when it is cached.
  auto opening = open_for_sending(std::move(*path), open_limit);  // awaited by name: see CONVENTIONS.md
  OpenedFile opened = co_await std::move(opening);
  // A folder, a FIFO or a device opens here, but it is no file to send.
  if (!opened.file || opened.error != 0 || !S_ISREG(opened.st.st_mode)) co_return not_found;
  const auto size = static_cast<std::uint64_t>(opened.st.st_size);
  const std::string content_type(download_content_type(name, user_agent));
  const std::string encoded = percent_encode(name);

  StreamedReply reply;
  reply.head.result(http::status::ok);
  reply.head.insert("Content-Disposition", "attachment; filename=\"" + encoded + "\"; filename*=UTF-8''" + encoded);
  reply.head.insert("Content-Type", content_type);
  reply.head.insert("Content-Length", std::to_string(size));
  reply.head.insert("Cache-Control", "no-cache, no-store, must-revalidate");
  reply.head.insert("Pragma", "no-cache");
  reply.head.insert("Expires", "0");
  reply.head.insert("Access-Control-Expose-Headers", "Content-Length");
  if (opened.whole) {
    reply.bytes = std::move(opened.bytes);
  } else {
    reply.body = [file = std::move(opened.file), size, &blocking](BodyWriter& out) {
      return send_file_range(out, file, 0, size, blocking);
    };
  }
  co_return reply;
}

}  // namespace parcelora
