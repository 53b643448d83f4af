#include "service/near_thread.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

namespace parcelora {

namespace {
thread_local NearThread* current_near = nullptr;
}  // namespace

bool pin_to_cpu(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

NearThread* near_thread() { return current_near; }

void set_near_thread(NearThread* near) { current_near = near; }

NearThread::NearThread(std::optional<int> cpu) : thread_([this, cpu] { loop(cpu); }) {}

NearThread::~NearThread() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool NearThread::try_run(std::function<void()>& job) {
  {
    std::lock_guard lock(m_);
    if (busy_ || stop_) return false;
    busy_ = true;
    job_ = std::move(job);
  }
  wake_.notify_one();  // after unlocking, so that the thread does not wake into a held lock
  return true;
}

void NearThread::loop(std::optional<int> cpu) {
  if (cpu) pin_to_cpu(*cpu);
  std::unique_lock lock(m_);
  for (;;) {
    wake_.wait(lock, [this] { return job_ || stop_; });
    if (stop_) return;
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the thread counts as idle, and outside the lock
    lock.lock();
    busy_ = false;
  }
}

}  // namespace parcelora
