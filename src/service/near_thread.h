#pragma once
// A helper thread on the same CPU as one worker, for short file jobs.
//
// Handing a job to a thread on another CPU, and the result back, costs two cross-CPU wake-ups;
// on a virtual machine those cost more than creating and writing a small file. A job handed to a
// thread on the worker's own CPU runs once the worker waits, and wakes the worker on the spot.
// It takes one job at a time and refuses another while busy, so nothing ever queues behind a
// job that a slow disk holds up: the caller then uses the blocking pool.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace parcelora {

class NearThread {
public:
  // Kept on the CPU when one is given (and the system lets it).
  explicit NearThread(std::optional<int> cpu);
  ~NearThread();  // a job that is running finishes first; one not yet started is dropped
  NearThread(const NearThread&) = delete;
  NearThread& operator=(const NearThread&) = delete;

  // Takes the job when idle; otherwise leaves it with the caller and returns false.
  bool try_run(std::function<void()>& job);

private:
  void loop(std::optional<int> cpu);

  std::mutex m_;
  std::condition_variable wake_;
  std::function<void()> job_;  // handed over, not yet taken
  bool busy_ = false;          // from handing over until the job is done
  bool stop_ = false;
  std::thread thread_;
};

// Keeps the calling thread on the CPU; false when the system refuses.
bool pin_to_cpu(int cpu);

// The near thread of the worker that calls, or null on any other thread.
NearThread* near_thread();
void set_near_thread(NearThread* near);

}  // namespace parcelora
