// A hand-over to a worker's near thread: both on one CPU for the job, the worker let go after.
#include "service/near_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <thread>

namespace parcelora {
namespace {

// EXPECT is used because the ASSERT macros can only return from a void function.
cpu_set_t cpus_of_this_thread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof set, &set), 0);
  return set;
}

TEST(NearThread, AHandOverHoldsBothThreadsOnTheWorkersCpuUntilTheWorkerIsLetGo) {
  NearThread near;
  cpu_set_t before{}, held{}, job_cpus{}, after{};
  int job_cpu = -1;
  std::thread worker([&] {
    set_near_thread(&near);
    before = cpus_of_this_thread();
    std::promise<void> ran;
    std::function<void()> job = [&] {
      job_cpus = cpus_of_this_thread();
      job_cpu = sched_getcpu();
      ran.set_value();
    };
    // A successful hand-over also narrows the calling thread to one CPU, which the next line
    // records.
    ASSERT_TRUE(near.try_run(job));
    held = cpus_of_this_thread();
    // The job writes to locals of this test, so its end is awaited before the worker is released.
    ran.get_future().wait();
    release_worker();
    after = cpus_of_this_thread();
    set_near_thread(nullptr);
  });
  // The join comes before the checks, so the plain variables are read only after both writers are
  // done.
  worker.join();
  EXPECT_EQ(CPU_COUNT(&held), 1);
  EXPECT_TRUE(CPU_EQUAL(&held, &job_cpus));
  EXPECT_TRUE(CPU_ISSET(job_cpu, &held));
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

// A job handed over just before the thread is told to end still runs: dropped, it would never
// resume the request that waits for it.
TEST(NearThread, AJobHandedOverRunsEvenWhenTheThreadEndsAtOnce) {
  int ran = 0;
  constexpr int rounds = 20;
  std::thread worker([&] {
    for (int i = 0; i < rounds; ++i) {
      NearThread near;
      std::function<void()> job = [&ran] { ++ran; };
      EXPECT_TRUE(near.try_run(job));
    }  // ends as soon as the job is handed over
    release_worker();
  });
  worker.join();
  EXPECT_EQ(ran, rounds);
}

}  // namespace
}  // namespace parcelora
