#include "service/part_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/near_thread.h"

namespace parcelora {

namespace asio = boost::asio;

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this != &other) {
    remove();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

void PartFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PartFile::keep() {
  close();
  owned_ = false;
}

void PartFile::remove() {
  close();
  if (owned_) ::unlink(path_.c_str());
  owned_ = false;
}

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

namespace {

// A waiting request, resumed on its own executor.
struct Waiter {
  virtual ~Waiter() = default;
  virtual void resume() = 0;
};

template <class Handler>
struct WaiterOf : Waiter {
  explicit WaiterOf(Handler h) : handler(std::move(h)) {}
  void resume() override {
    const auto ex = asio::get_associated_executor(handler);
    resume_on_worker(ex, std::move(handler));
  }
  Handler handler;
};

}  // namespace

// Fields written by the steps are only read by the request once the job is idle, except for
// the flags behind failed() and write_error() and the pieces given back, which are kept under the
// lock: the request sets `failed` too when it abandons the part.
struct PartWriter::Shared {
  std::mutex m;
  std::deque<std::function<void(Shared&)>> queue;
  bool started = false;  // the request has waited once: steps run from then on
  bool running = false;  // a job is on the pool or about to be
  bool whole = false;    // the finish is queued
  Created created;
  bool failed = false;
  std::optional<IoError> write_error;
  std::vector<std::shared_ptr<const char[]>> returned;  // written (or skipped): the form may refill them
  std::optional<IoError> metadata_error;
  std::uint64_t size = 0;
  std::unique_ptr<Waiter> waiter;  // the request, while it waits
  bool waiter_any_step = false;

  bool is_failed() {
    std::lock_guard lock(m);
    return failed;
  }

  // Hands the waiter back to its own executor; called with the lock held, returns with it held.
  void wake(std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<Waiter> w = std::move(waiter);
    lock.unlock();
    w->resume();
    lock.lock();
  }

  // With the lock held. A part that is all in hand is one short job: it goes to the worker's near
  // thread when that is free. A part still arriving may keep its job writing for as long as the
  // client sends, so it goes to the pool.
  static void start(const std::shared_ptr<Shared>& s, asio::thread_pool& pool) {
    s->running = true;
    std::function<void()> job = [s] { run(s); };
    NearThread* near = near_thread();
    if (s->whole && near && near->try_run(job)) return;
    asio::post(pool, std::move(job));
  }

  static void run(const std::shared_ptr<Shared>& s) {
    std::unique_lock lock(s->m);
    for (;;) {
      if (s->queue.empty()) {
        s->running = false;
        // Resumed after the lock is given up for good: the request takes it at once.
        std::unique_ptr<Waiter> w = std::move(s->waiter);
        lock.unlock();
        if (w) w->resume();
        return;
      }
      auto step = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      step(*s);
      step = nullptr;  // what else the step held goes before the waiter learns of it
      lock.lock();
      if (s->waiter && s->waiter_any_step) s->wake(lock);
    }
  }
};

PartWriter::PartWriter(asio::thread_pool& pool) : pool_(pool), shared_(std::make_shared<Shared>()) {}

PartWriter::~PartWriter() {
  // Abandoned: whatever is still queued is skipped, and the unkept file goes with the last owner.
  std::lock_guard lock(shared_->m);
  shared_->failed = true;
}

void PartWriter::push(std::function<void(Shared&)> step, bool last) {
  std::lock_guard lock(shared_->m);
  shared_->queue.push_back(std::move(step));
  if (last) shared_->whole = true;
  if (shared_->started && !shared_->running) Shared::start(shared_, pool_);
}

void PartWriter::create(std::function<Created()> make) {
  push([make = std::move(make)](Shared& s) {
    Created c = make();
    std::lock_guard lock(s.m);
    if (c.error != 0) s.failed = true;
    s.created = std::move(c);
  });
}

void PartWriter::write(std::shared_ptr<const char[]> piece, std::string_view data, std::uint64_t offset) {
  push([piece = std::move(piece), data, offset](Shared& s) mutable {
    std::optional<IoError> error;
    if (!s.is_failed()) error = write_all(s.created.file.fd(), data, offset);
    std::lock_guard lock(s.m);
    if (error) {
      s.failed = true;
      s.write_error = error;
    }
    s.returned.push_back(std::move(piece));
  });
}

void PartWriter::finish() {
  push(
      [](Shared& s) {
        if (s.is_failed()) return;
        struct stat st;
        if (::fstat(s.created.file.fd(), &st) != 0) s.metadata_error = IoError{errno, false};
        else s.size = static_cast<std::uint64_t>(st.st_size);
        s.created.file.close();  // a file whose metadata fails is closed too; the request decides
      },
      true);
}

asio::awaitable<void> PartWriter::wait(bool any_step) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [s = shared_, &pool = pool_, any_step](auto handler) {
        std::unique_lock lock(s->m);
        s->waiter = std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler));
        s->waiter_any_step = any_step;
        // The first wait starts the steps, so that a part all in hand is queued whole by then.
        if (!s->started) {
          s->started = true;
          if (!s->queue.empty()) return Shared::start(s, pool);
        }
        if (!s->running) s->wake(lock);
      },
      asio::use_awaitable);
}

asio::awaitable<void> PartWriter::wait_until_idle() { return wait(false); }

asio::awaitable<void> PartWriter::wait_for_free_piece() { return wait(true); }

bool PartWriter::failed() const {
  std::lock_guard lock(shared_->m);
  return shared_->failed;
}

int PartWriter::create_error() const {
  std::lock_guard lock(shared_->m);
  return shared_->created.error;
}

std::optional<IoError> PartWriter::write_error() const {
  std::lock_guard lock(shared_->m);
  return shared_->write_error;
}

std::vector<std::shared_ptr<const char[]>> PartWriter::take_returned() {
  std::lock_guard lock(shared_->m);
  return std::exchange(shared_->returned, {});
}

Created PartWriter::take_created() { return std::move(shared_->created); }

std::optional<IoError> PartWriter::metadata_error() const { return shared_->metadata_error; }

std::uint64_t PartWriter::size() const { return shared_->size; }

}  // namespace parcelora
