#pragma once
// A helper thread beside one worker, for short file jobs.
//
// A job handed to a thread on another CPU, and its result handed back, cost two cross-CPU
// wake-ups; on a virtual machine those cost more than creating and writing a small file. From the
// hand-over until it runs again after the job, the worker is held on the CPU it runs on and the
// near thread is sent there, so the job runs once the worker waits and wakes the worker on the
// spot; then the worker is let go (resume_on_worker), free to move as the system sees fit.
// The near thread takes one job at a time and refuses another while busy, so nothing ever queues
// behind a job that a slow disk holds up: the caller then uses the blocking pool.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>

namespace parcelora {

class NearThread {
public:
  NearThread();
  ~NearThread();  // a job handed over runs first: a job dropped would never resume its request
  NearThread(const NearThread&) = delete;
  NearThread& operator=(const NearThread&) = delete;

  // Takes the job when idle, holds the calling thread on its CPU and brings this thread there;
  // the job hands its result back through resume_on_worker(), which lets the worker go. Otherwise
  // leaves the job with the caller and returns false.
  bool try_run(std::function<void()>& job);
  std::thread::id id() const { return thread_.get_id(); }

private:
  void loop();

  std::mutex m_;
  std::condition_variable wake_;
  std::function<void()> job_;  // handed over, not yet taken
  bool busy_ = false;          // from handing over until the job is done
  bool stop_ = false;
  int cpu_ = -1;               // the CPU this thread is held on, if any
  std::thread thread_;
};

// The near thread of the worker that calls, or null on any other thread. A worker sets its own
// when it starts, which also notes the CPUs it may use.
NearThread* near_thread();
void set_near_thread(NearThread* near);

// Lets the calling worker run on all the CPUs it could use before a hand-over held it.
void release_worker();

// Runs the handler on the worker's executor once the worker is free to move again: how every job
// that may have been handed over resumes its caller.
template <class Executor, class Handler>
void resume_on_worker(const Executor& worker, Handler handler) {
  boost::asio::post(worker, [h = std::move(handler)]() mutable {
    release_worker();
    std::move(h)();
  });
}

}  // namespace parcelora
