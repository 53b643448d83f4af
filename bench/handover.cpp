// What one small file costs when its creation is done here, by io_uring, or by another thread:
// creates, writes 4 KiB and closes N files each way, one after another, and prints the wall and
// CPU time per file. Build and run (liburing-dev):
//   g++ -O2 -std=c++20 bench/handover.cpp -o /tmp/handover -luring -pthread && /tmp/handover /tmp/somewhere
#include <fcntl.h>
#include <liburing.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

// Every timed way runs this many files, and measure() divides its totals by it.
constexpr int files = 2000;
char block[4096];

// RUSAGE_SELF adds up user and system time over the threads of the process, so the difference
// taken in measure() includes the helper thread's share.
double cpu_seconds() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void measure(const char* name, const std::function<void(int)>& one) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = cpu_seconds();
  for (int i = 0; i < files; ++i) one(i);
  const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-34s %7.1f µs a file, %7.1f µs of CPU\n", name, wall / files, (cpu_seconds() - cpu) * 1e6 / files);
}

void create(const std::string& path) {
  // O_EXCL makes an existing file an error, so the folder must start without these names.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || ::pwrite(fd, block, sizeof block, 0) != sizeof block) std::perror(path.c_str());
  if (fd >= 0) ::close(fd);
}

void keep_on(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Each file created by a second thread while this one waits; both on one CPU when cpu >= 0.
void by_thread(const std::string& dir, const char* name, const char* prefix, int cpu) {
  std::mutex m;
  std::condition_variable cv;
  // -1 means none. m guards job, done and stop, and cv signals in both directions.
  int job = -1, done = -1;
  bool stop = false;
  std::thread helper([&] {
    if (cpu >= 0) keep_on(cpu);
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return job >= 0 || stop; });
      if (stop) return;
      // Taking the number also clears the slot, so the next wait blocks until a new job is set.
      const int i = std::exchange(job, -1);
      lock.unlock();
      create(dir + "/" + prefix + std::to_string(i));
      lock.lock();
      done = i;
      cv.notify_all();
    }
  });
  if (cpu >= 0) keep_on(cpu);
  measure(name, [&](int i) {
    std::unique_lock lock(m);
    job = i;
    cv.notify_all();
    // done keeps its last value: while waiting for file 6 it still reads 5, so the older result
    // cannot end the wait.
    cv.wait(lock, [&] { return done == i; });
  });
  {
    std::lock_guard lock(m);
    // Set under the lock so that the helper cannot miss it between testing its predicate and going
    // to sleep.
    stop = true;
  }
  cv.notify_all();
  helper.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s EMPTY_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::memset(block, 'x', sizeof block);
  measure("on this thread", [&](int i) { create(dir + "/here" + std::to_string(i)); });

  io_uring ring;
  // The sparse table has one slot, 0, which each open fills and each close empties.
  if (io_uring_queue_init(8, &ring, 0) == 0 && io_uring_register_files_sparse(&ring, 1) == 0) {
    measure("io_uring: open, write, close linked", [&](int i) {
      const std::string path = dir + "/ring" + std::to_string(i);
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      io_uring_prep_openat_direct(sqe, AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644, 0);
      // A linked step starts only after the one before it succeeded; if the open fails, the write
      // and close complete as cancelled.
      sqe->flags |= IOSQE_IO_LINK;
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_write(sqe, 0, block, sizeof block, 0);
      // With IOSQE_FIXED_FILE the 0 given to the write is the table slot, not descriptor 0.
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
      io_uring_prep_close_direct(io_uring_get_sqe(&ring), 0);
      io_uring_submit_and_wait(&ring, 3);
      // All three completions are consumed, so none is left over to be taken for the next file's.
      for (int k = 0; k < 3; ++k) {
        io_uring_cqe* cqe;
        io_uring_wait_cqe(&ring, &cqe);
        if (cqe->res < 0) std::fprintf(stderr, "%s: step %d: %s\n", path.c_str(), k, std::strerror(-cqe->res));
        io_uring_cqe_seen(&ring, cqe);
      }
    });
    io_uring_queue_exit(&ring);
  } else {
    std::puts("io_uring: not available");
  }
  by_thread(dir, "another thread, any CPU", "any", -1);
  // Goes last because the pinning of the main thread is not undone.
  by_thread(dir, "another thread, the same CPU", "same", sched_getcpu());
}
