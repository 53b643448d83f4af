#include "service/open_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace parcelora {

namespace {

constexpr int max_threads = 64;

struct OpenThreads {
  std::mutex m;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  int threads = 0;
  int idle = 0;

  void loop() {
    std::unique_lock lock(m);
    for (;;) {
      ++idle;
      wake.wait(lock, [this] { return !jobs.empty(); });
      --idle;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what it holds goes outside the lock
      lock.lock();
    }
  }
};

// Made once and never destroyed: a thread that the kernel holds in an open may outlive everything else.
OpenThreads& open_threads() {
  static OpenThreads* const threads = new OpenThreads;
  return *threads;
}

}  // namespace

void run_open_job(std::function<void()> job) {
  OpenThreads& t = open_threads();
  bool start = false;
  {
    std::lock_guard lock(t.m);
    t.jobs.push_back(std::move(job));
    if (t.idle < static_cast<int>(t.jobs.size()) && t.threads < max_threads) {
      ++t.threads;
      start = true;
    }
  }
  if (!start) {
    t.wake.notify_one();
    return;
  }
  try {
    std::thread([&t] { t.loop(); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had now: the job waits for one of those there are (or its caller's deadline).
    std::lock_guard lock(t.m);
    --t.threads;
  }
}

}  // namespace parcelora
