#include "service/near_thread.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

namespace parcelora {

namespace {

thread_local NearThread* current_near = nullptr;
thread_local cpu_set_t worker_cpus;  // what the worker may use, noted when it set its near thread
thread_local bool worker_held = false;

bool hold(pthread_t thread, int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(thread, sizeof one, &one) == 0;
}

}  // namespace

NearThread* near_thread() { return current_near; }

void set_near_thread(NearThread* near) {
  current_near = near;
  if (near && pthread_getaffinity_np(pthread_self(), sizeof worker_cpus, &worker_cpus) != 0) current_near = nullptr;
}

void release_worker() {
  if (!worker_held) return;
  worker_held = false;
  pthread_setaffinity_np(pthread_self(), sizeof worker_cpus, &worker_cpus);
}

NearThread::NearThread() : thread_([this] { loop(); }) {}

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
    // Both on the worker's CPU; a refusal of the system only costs the wake-ups this saves.
    const int cpu = sched_getcpu();
    if (!worker_held && hold(pthread_self(), cpu)) worker_held = true;
    if (cpu != cpu_ && hold(thread_.native_handle(), cpu)) cpu_ = cpu;
  }
  wake_.notify_one();  // after unlocking, so that the thread does not wake into a held lock
  return true;
}

void NearThread::loop() {
  std::unique_lock lock(m_);
  for (;;) {
    wake_.wait(lock, [this] { return job_ || stop_; });
    if (!job_) return;  // stopped, and nothing handed over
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
