#include "service/file_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/open_threads.h"

namespace parcelora {

FileHandle::~FileHandle() {
  if (fd >= 0) ::close(fd);
}

namespace {

// Reads a small regular file whole; false when it gave fewer bytes than fstat announced (or an
// error), and then the streaming body, which breaks off, is used instead. With `cached`, only from
// the page cache: false with errno EAGAIN when the disk would be needed.
bool read_whole(OpenedFile& f, bool cached) {
  const auto size = static_cast<std::size_t>(f.st.st_size);
  if (!S_ISREG(f.st.st_mode) || size > small_file_limit) return false;
  f.bytes.resize(size);
  std::size_t got = 0;
  while (got < size) {
    iovec v{f.bytes.data() + got, size - got};
    const ssize_t n = ::preadv2(f.file->fd, &v, 1, static_cast<off_t>(got), cached ? RWF_NOWAIT : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < size) {
    f.bytes.clear();
    return false;
  }
  f.whole = true;
  return true;
}

// The open, fstat and small read that may wait for the disk. Without O_NONBLOCK the open of a FIFO
// would wait for a writer; only a regular file is read, with plain blocking reads.
OpenedFile open_and_read(const char* path) {
  OpenedFile f;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    f.error = errno;
    return f;
  }
  f.file = std::make_shared<FileHandle>(fd);
  if (::fstat(fd, &f.st) != 0 || (S_ISREG(f.st.st_mode) && ::fcntl(fd, F_SETFL, 0) != 0)) {
    f.error = errno;
    return f;
  }
  read_whole(f, false);
  return f;
}

// An open on the open threads, handed back through an eventfd: the thread touches no object of
// the connection's context, which may be gone by the time a hung open returns.
struct OpenWait {
  std::mutex m;
  int ready = -1;       // eventfd, written once the result is in; owned by the waiter's descriptor
  bool waiting = true;  // false once the waiter has given up or gone
  std::optional<OpenedFile> result;
};

asio::awaitable<OpenedFile> open_on_open_thread(std::string path, IdleTimeout limit) {
  using namespace asio::experimental::awaitable_operators;
  OpenedFile failed;
  const int ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ready < 0) {
    failed.error = errno;
    co_return failed;
  }
  const auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor done(executor, ready);
  auto wait = std::make_shared<OpenWait>();
  wait->ready = ready;
  struct GiveUp {  // before `done` closes the eventfd, also when the frame is destroyed unresumed
    OpenWait& wait;
    ~GiveUp() {
      std::lock_guard lock(wait.m);
      wait.waiting = false;
    }
  } give_up{*wait};
  run_open_job([wait, path = std::move(path)] {
    {
      std::lock_guard lock(wait->m);
      if (!wait->waiting) return;  // given up while queued
    }
    OpenedFile f = open_and_read(path.c_str());
    std::lock_guard lock(wait->m);
    if (!wait->waiting) return;  // the file closes with f
    wait->result = std::move(f);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wait->ready, &one, sizeof one);
  });
  asio::steady_timer timer(executor);
  timer.expires_after(limit);
  auto waiting = done.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable) ||
                 timer.async_wait(asio::use_awaitable);  // awaited by name: see CONVENTIONS.md
  co_await std::move(waiting);
  std::lock_guard lock(wait->m);
  wait->waiting = false;
  if (wait->result) co_return std::move(*wait->result);
  failed.error = ETIMEDOUT;  // the open still waits; its thread closes the file if it ever returns
  co_return failed;
}

// The same without waiting: nothing when any step would need the disk (or the kernel lacks the
// means), and then the caller goes to an open thread. What is no regular file is answered as it
// opened (non-blocking, so a FIFO does not wait for a writer), without being read.
std::optional<OpenedFile> open_and_read_cached(const char* path) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_CACHED;
  const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
  if (fd < 0) return std::nullopt;
  OpenedFile f;
  f.file = std::make_shared<FileHandle>(fd);
  if (::fstat(fd, &f.st) != 0) return std::nullopt;
  if (!S_ISREG(f.st.st_mode)) return f;  // nothing to send; the caller says what it is
  if (::fcntl(fd, F_SETFL, 0) != 0) return std::nullopt;  // plain blocking reads for sendfile
  if (static_cast<std::uint64_t>(f.st.st_size) <= small_file_limit && !read_whole(f, true)) {
    // Not all in the page cache, or the file changed size under us: let an open thread decide.
    return std::nullopt;
  }
  return f;
}

}  // namespace

asio::awaitable<OpenedFile> open_for_sending(std::string path, IdleTimeout limit) {
  if (auto f = open_and_read_cached(path.c_str())) co_return std::move(*f);
  auto opening = open_on_open_thread(std::move(path), limit);  // awaited by name: see CONVENTIONS.md
  co_return co_await std::move(opening);
}

}  // namespace parcelora
