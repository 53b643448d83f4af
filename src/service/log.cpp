#include "service/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace parcelora {

namespace {

// Workers only append to a buffer; one thread writes whole batches. A write(2) per line under a
// shared lock would make the log the bottleneck of busy polling.
class LogWriter {
public:
  static LogWriter& get() {
    // Never destroyed: workers and other exit handlers may still log while the process ends.
    static LogWriter* writer = [] {
      auto* w = new LogWriter;
      std::atexit([] { get().stop(); });
      return w;
    }();
    return *writer;
  }

  void set_sink(LogSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }

  void write(std::string_view text) {
    std::unique_lock lock(mutex_);
    if (sink_) {
      sink_(text);
      return;
    }
    if (stopped_) {
      write_all(text);
      return;
    }
    start_locked();
    // A reader that does not keep up holds the workers back, as a blocking write would.
    drained_.wait(lock, [this] { return pending_.size() < max_pending || stopped_; });
    if (stopped_) {
      write_all(text);
      return;
    }
    // Only the first line of a batch wakes the writer; a busy writer looks again when done.
    const bool wake = pending_.empty() && !busy_;
    pending_.append(text);
    ++queued_;
    lock.unlock();
    if (wake) wake_.notify_one();
  }

  void start() {
    std::lock_guard lock(mutex_);
    start_locked();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    ++flushing_;
    wake_.notify_one();  // no lingering for a batch someone waits for
    drained_.wait(lock, [&] { return written_ >= target || stopped_; });
    --flushing_;
  }

private:
  static constexpr std::size_t max_pending = 1 << 20;
  static constexpr std::chrono::microseconds linger{4000};

  // A thread inherits the CPUs of the one that makes it, and a worker may be held on one for a
  // moment (near_thread.h): the service starts the writer before its workers (start_log_writer).
  void start_locked() {
    if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { run(); });
  }

  void run() {
    std::unique_lock lock(mutex_);
    std::string batch;
    for (;;) {
      wake_.wait(lock, [this] { return !pending_.empty() || stopping_; });
      if (pending_.empty()) {
        stopped_ = true;  // from here on, callers write directly
        drained_.notify_all();
        return;
      }
      // The lines that follow this one (those of the same request, mostly) join its batch
      // without waking this thread again: one wake and one write for a burst.
      wake_.wait_for(lock, linger, [this] { return stopping_ || flushing_ > 0; });
      batch.clear();
      batch.swap(pending_);
      const std::uint64_t upto = queued_;
      busy_ = true;
      lock.unlock();
      write_all(batch);
      lock.lock();
      busy_ = false;
      written_ = upto;
      drained_.notify_all();
    }
  }

  // Drains what is queued, then writes directly: lines logged while the process ends still arrive.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      // Never started: nothing is queued, and from here on callers write directly. Read under the
      // lock, as write() starts the thread under it.
      if (!thread_.joinable()) {
        stopped_ = true;
        drained_.notify_all();
        return;
      }
    }
    // Once started, thread_ is not touched again until it ends, which sets stopped_ first.
    wake_.notify_one();
    thread_.join();
    std::lock_guard lock(mutex_);
    stopped_ = true;
    drained_.notify_all();
  }

  // The lines of one batch go out whole and in order; a failed write drops the rest of the batch.
  static void write_all(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;     // the writer: something is queued, or stop
  std::condition_variable drained_;  // callers: a batch was written
  LogSink sink_;
  std::string pending_;
  std::uint64_t queued_ = 0;   // lines queued so far
  std::uint64_t written_ = 0;  // lines written (or dropped) so far
  bool busy_ = false;          // the writer is writing a batch
  int flushing_ = 0;           // callers of flush() waiting
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

void set_log_sink(LogSink sink) { LogWriter::get().set_sink(std::move(sink)); }

void log_write(std::string_view text) { LogWriter::get().write(text); }

void log_flush() { LogWriter::get().flush(); }

void start_log_writer() { LogWriter::get().start(); }

}  // namespace parcelora
