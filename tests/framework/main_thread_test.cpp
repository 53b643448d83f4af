#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/main_thread.h"

namespace parcelora::fw {
namespace {

// Runs the default main context here until done is set, for at most a few seconds.
bool iterate_until(const std::atomic<bool>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done;
}

TEST(RunOnMain, RunsAtOnceOnTheMainThread) {
  ASSERT_TRUE(on_main_thread());
  bool ran = false;
  run_on_main([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// No loop owns the main context here, as before gtk_main starts and after it returns: work from a
// worker must still wait for the main thread, never run on the worker.
TEST(RunOnMain, QueuesWorkFromAWorkerWhileNoLoopRuns) {
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    EXPECT_FALSE(on_main_thread());
    run_on_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  EXPECT_FALSE(ran) << "ran on the worker";
  ASSERT_TRUE(iterate_until(ran));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace parcelora::fw
