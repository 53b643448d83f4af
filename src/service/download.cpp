#include "service/download.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "service/blocking.h"
#include "service/download_headers.h"

namespace parcelora {

namespace {

constexpr std::size_t chunk_size = 524288;
constexpr std::uint64_t steps_per_job = 16;

struct OpenFile {
  int fd = -1;
  explicit OpenFile(int f) : fd(f) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void break_off(boost::system::error_code ec) { throw boost::system::system_error(ec); }

// Waits until the socket takes more bytes, for at most the idle timeout.
asio::awaitable<void> wait_writable(BodyWriter& out) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(out.idle());
  auto waiting = out.stream().socket().async_wait(asio::ip::tcp::socket::wait_write, asio::use_awaitable) ||
                 timer.async_wait(asio::use_awaitable);  // awaited by name: see blocking.h
  const auto first = co_await std::move(waiting);
  if (first.index() == 1) break_off(beast::error::timeout);
}

// At most `size` bytes of the file, handed by the kernel straight from the file to the socket,
// up to 524288 bytes a step on the blocking pool; the next step starts only when the socket takes
// more, so a slow client slows the reading. A file that ends before `size` breaks the transfer
// off, so the client sees it incomplete rather than waiting for bytes that never come.
asio::awaitable<void> send_file_body(BodyWriter& out, std::shared_ptr<OpenFile> file, std::uint64_t size,
                                     asio::thread_pool& blocking) {
  auto& socket = out.stream().socket();
  boost::system::error_code ec;
  socket.native_non_blocking(true, ec);  // a full socket buffer must not hold a pool thread
  if (ec) break_off(ec);
  const int to = socket.native_handle();
  const int from = file->fd;
  std::uint64_t sent = 0;
  while (sent < size) {
    const std::uint64_t left = size - sent;
    struct Step {
      std::uint64_t sent = 0;  // bytes the socket took in this step
      ssize_t last = 0;        // result of the last call: 0 at the file's end, -1 on error
      int error = 0;
      bool socket_full = false;  // the socket took less than asked: wait before the next step
    };
    // One pool job goes on while the socket takes whole chunks, up to a bound, so that a fast
    // client is not slowed by a hand-over to the pool and back for every chunk.
    const Step step = co_await run_blocking(blocking, [to, from, sent, left] {
      Step out;
      while (out.sent < left && out.sent < steps_per_job * chunk_size) {
        off_t offset = static_cast<off_t>(sent + out.sent);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, left - out.sent));
        out.last = ::sendfile(to, from, &offset, want);
        if (out.last < 0) {
          out.error = errno;
          if (out.error == EINTR) continue;
          out.socket_full = out.error == EAGAIN;
          break;
        }
        out.sent += static_cast<std::uint64_t>(out.last);
        if (out.last == 0) break;  // the file ended
        if (static_cast<std::size_t>(out.last) < want) {
          out.socket_full = true;
          break;
        }
      }
      return out;
    });
    sent += step.sent;
    if (step.last == 0 && sent < size) break_off(asio::error::eof);  // the file is shorter than announced
    if (step.last < 0 && step.error != EAGAIN) {
      break_off(boost::system::error_code(step.error, boost::system::system_category()));
    }
    if (sent < size && step.socket_full) co_await wait_writable(out);
  }
}

}  // namespace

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
  auto file = std::make_shared<OpenFile>(fd);

  StreamedReply reply;
  reply.head.result(http::status::ok);
  reply.head.insert("Content-Disposition", "attachment; filename=\"" + encoded + "\"; filename*=UTF-8''" + encoded);
  reply.head.insert("Content-Type", content_type);
  reply.head.insert("Content-Length", std::to_string(size));
  reply.head.insert("Cache-Control", "no-cache, no-store, must-revalidate");
  reply.head.insert("Pragma", "no-cache");
  reply.head.insert("Expires", "0");
  reply.head.insert("Access-Control-Expose-Headers", "Content-Length");
  reply.body = [file, size, &blocking](BodyWriter& out) { return send_file_body(out, file, size, blocking); };
  co_return reply;
}

}  // namespace parcelora
