// The service's threads torn down while a part's file work is still queued: every queued step
// runs, the waiting request goes with the runtime, and its half-written file with it.
#include "service/part_writer.h"
#include "service/runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace parcelora {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::shared_ptr<const char[]> piece_of(std::string_view text) {
  std::shared_ptr<char[]> p(new char[text.size()]);
  std::memcpy(p.get(), text.data(), text.size());
  return p;
}

Created create_at(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Created{PartFile(), "", errno};
  return Created{PartFile(fd, path), "part.bin", 0};
}

// A request that writes the first half of its part, then queues the rest behind a pool that is
// busy (held until `go`) and waits for it. `alive` lives in its frame.
asio::awaitable<void> request(asio::thread_pool& pool, std::string path, [[maybe_unused]] std::shared_ptr<int> alive,
                              std::promise<void>& queued, std::shared_future<void> go) {
  PartWriter writer(pool);
  writer.create([path] { return create_at(path); });
  writer.write(piece_of("first half, "), "first half, ", 0);
  auto first = writer.wait_until_idle();
  co_await std::move(first);
  asio::post(pool, [go] { go.wait(); });
  writer.write(piece_of("second half."), "second half.", 12);
  writer.finish();
  queued.set_value();
  auto rest = writer.wait_until_idle();
  co_await std::move(rest);
  ADD_FAILURE() << "resumed after the runtime stopped";
}

TEST(RuntimeShutdown, AQueuedPartJobRunsAndItsRequestLeavesNoFile) {
  std::string pattern = (fs::temp_directory_path() / "parcelora-shutdown-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string path = (dir / "part.bin").string();
  std::weak_ptr<int> alive;
  std::promise<void> queued, go;
  std::thread releaser;
  {
    ServiceRuntime runtime(2, 1);
    auto token = std::make_shared<int>(0);
    alive = token;
    asio::co_spawn(runtime.next_io(), request(runtime.blocking(), path, std::move(token), queued, go.get_future().share()),
                   asio::detached);
    queued.get_future().wait();
    EXPECT_TRUE(fs::exists(path));
    // The pool is let go only once the teardown has begun.
    releaser = std::thread([&go] {
      std::this_thread::sleep_for(100ms);
      go.set_value();
    });
  }
  releaser.join();
  EXPECT_TRUE(alive.expired()) << "the request was never let go";
  EXPECT_FALSE(fs::exists(path)) << "a half-written part stayed";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace parcelora
