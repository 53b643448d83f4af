#include "service/file_body.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "service/blocking.h"

namespace parcelora {

namespace {

constexpr std::size_t chunk_size = 524288;
constexpr std::uint64_t job_span = 16 * chunk_size;  // at most per pool job

struct Step {
  std::uint64_t sent = 0;  // bytes the socket took in this step
  ssize_t last = 0;        // result of the last call: 0 at the file's end, -1 on error
  int error = 0;
  bool socket_full = false;  // the socket took less than asked: wait before the next step
};

// Sends whole chunks while the socket takes them, up to limit bytes.
Step send_steps(int to, int from, std::uint64_t at, std::uint64_t limit) {
  Step out;
  while (out.sent < limit) {
    off_t position = static_cast<off_t>(at + out.sent);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, limit - out.sent));
    out.last = ::sendfile(to, from, &position, want);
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
}

[[noreturn]] void break_off(boost::system::error_code ec) { throw boost::system::system_error(ec); }

// Waits until the socket takes more bytes, for at most the idle timeout.
asio::awaitable<void> wait_writable(BodyWriter& out) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(out.idle());
  auto waiting = out.stream().socket().async_wait(asio::ip::tcp::socket::wait_write, asio::use_awaitable) ||
                 timer.async_wait(asio::use_awaitable);  // awaited by name: see CONVENTIONS.md
  const auto first = co_await std::move(waiting);
  if (first.index() == 1) break_off(beast::error::timeout);
}

}  // namespace

asio::awaitable<void> send_file_range(BodyWriter& out, std::shared_ptr<FileHandle> file, std::uint64_t offset,
                                      std::uint64_t size, asio::thread_pool& blocking) {
  auto& socket = out.stream().socket();
  boost::system::error_code ec;
  socket.native_non_blocking(true, ec);  // a full socket buffer must not hold a pool thread
  if (ec) break_off(ec);
  const int to = socket.native_handle();
  const int from = file->fd;
  std::uint64_t sent = 0;
  while (sent < size) {
    const std::uint64_t at = offset + sent;
    const std::uint64_t left = size - sent;
    // One pool job goes on while the socket takes whole chunks.
    auto job = run_blocking(blocking, [to, from, at, left] { return send_steps(to, from, at, std::min(left, job_span)); });
    const Step step = co_await std::move(job);
    sent += step.sent;
    if (step.last == 0 && sent < size) break_off(asio::error::eof);  // the file is shorter than announced
    if (step.last < 0 && step.error != EAGAIN) {
      break_off(boost::system::error_code(step.error, boost::system::system_category()));
    }
    if (sent >= size) break;
    if (step.socket_full) co_await wait_writable(out);
  }
}

}  // namespace parcelora
