// The queue of one part's file work on the blocking pool, driven by a one-thread io_context.
#include "service/part_writer.h"

#include "service/near_thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace parcelora {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::shared_ptr<const char[]> piece_of(const std::string& text) {
  std::shared_ptr<char[]> p(new char[text.size()]);
  std::memcpy(p.get(), text.data(), text.size());
  return p;
}

class PartWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "parcelora-writer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A creation that opens the file with these flags (read-only ones make every write fail).
  std::function<Created()> creating(const std::string& name, int flags = O_WRONLY) {
    const std::string path = (dir_ / name).string();
    return [path, flags] {
      const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return Created{PartFile(), "", errno};
      return Created{PartFile(fd, path), fs::path(path).filename().string(), 0};
    };
  }

  // Runs the steps on the pool, the waits on a one-thread context, and gives back the writer.
  template <class Steps>
  void drive(PartWriter& writer, Steps steps) {
    io_.restart();
    auto done = asio::co_spawn(io_, steps(writer), asio::use_future);
    io_.run();
    done.get();
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The pool goes first: a pool thread that has just resumed a waiter may still be signalling the
  // context after run() has returned.
  asio::io_context io_;
  asio::thread_pool pool_{2};
  fs::path dir_;
};

TEST_F(PartWriterTest, PiecesLandAtTheirOffsetsAndTheFinishedFileIsKept) {
  PartWriter writer(pool_);
  std::weak_ptr<const char[]> first;
  drive(writer, [&](PartWriter& w) -> asio::awaitable<void> {
    w.create(creating("a.bin"));
    auto piece = piece_of("hello ");
    first = piece;
    w.write(std::move(piece), "hello ", 0);
    w.write(piece_of("world"), "world", 6);
    auto releasing = w.wait_for_free_piece();  // a step is done: the creation, a write or more
    co_await std::move(releasing);
    w.finish();
    auto waiting = w.wait_until_idle();
    co_await std::move(waiting);
  });
  EXPECT_EQ(writer.take_returned().size(), 2u);  // a written piece is given back
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(writer.take_returned().empty());
  EXPECT_FALSE(writer.failed());
  EXPECT_EQ(writer.size(), 11u);
  Created created = writer.take_created();
  EXPECT_EQ(created.stored_name, "a.bin");
  created.file.keep();
  created = Created{};  // dropping a kept file leaves it
  EXPECT_EQ(read("a.bin"), "hello world");
}

TEST_F(PartWriterTest, AFinishedFileThatTheRequestNeverTookGoes) {
  {
    PartWriter writer(pool_);
    drive(writer, [&](PartWriter& w) -> asio::awaitable<void> {
      w.create(creating("untaken.bin"));
      w.write(piece_of("abc"), "abc", 0);
      w.finish();
      auto waiting = w.wait_until_idle();
      co_await std::move(waiting);
    });
    EXPECT_EQ(read("untaken.bin"), "abc");
  }
  pool_.join();  // the job may still hold the part's state
  EXPECT_FALSE(fs::exists(dir_ / "untaken.bin"));
}

// The request gives up a part while its job writes: the job learns of it under the lock (a
// ThreadSanitizer build reports the read otherwise; the job mostly sees it only after its
// current write, hence the rounds), skips the writes left and gives their pieces back.
TEST_F(PartWriterTest, APartAbandonedWhileItsJobWritesSkipsTheRest) {
  constexpr std::size_t piece_size = 1 << 20;
  constexpr int pieces = 4;
  constexpr int rounds = 20;
  std::shared_ptr<char[]> bytes(new char[piece_size]);
  std::memset(bytes.get(), 'x', piece_size);
  std::weak_ptr<char[]> held = bytes;
  for (int round = 0; round < rounds; ++round) {
    PartWriter writer(pool_);
    drive(writer, [&](PartWriter& w) -> asio::awaitable<void> {
      w.create(creating("dropped" + std::to_string(round) + ".bin"));
      for (int i = 0; i < pieces; ++i)
        w.write(bytes, std::string_view(bytes.get(), piece_size), static_cast<std::uint64_t>(i) * piece_size);
      auto releasing = w.wait_for_free_piece();  // the creation is done, the writes are under way
      co_await std::move(releasing);
    });
  }  // each abandoned while its job may be writing
  bytes.reset();
  pool_.join();
  EXPECT_TRUE(held.expired());
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(PartWriterTest, AFailedWriteSkipsTheRestAndTheUnkeptFileGoes) {
  PartWriter writer(pool_);
  drive(writer, [&](PartWriter& w) -> asio::awaitable<void> {
    w.create(creating("ro.bin", O_RDONLY));
    w.write(piece_of("abc"), "abc", 0);
    w.write(piece_of("def"), "def", 3);
    w.finish();
    auto waiting = w.wait_until_idle();
    co_await std::move(waiting);
  });
  EXPECT_TRUE(writer.failed());
  ASSERT_TRUE(writer.write_error());
  EXPECT_EQ(writer.write_error()->code, EBADF);
  EXPECT_EQ(writer.size(), 0u);  // no fstat after a failure
  EXPECT_TRUE(fs::exists(dir_ / "ro.bin"));
  { Created dropped = writer.take_created(); }
  EXPECT_FALSE(fs::exists(dir_ / "ro.bin"));
}

TEST_F(PartWriterTest, AFailedCreationSkipsTheWrites) {
  PartWriter writer(pool_);
  drive(writer, [&](PartWriter& w) -> asio::awaitable<void> {
    w.create(creating("missing/x.bin"));
    w.write(piece_of("abc"), "abc", 0);
    w.finish();
    auto waiting = w.wait_until_idle();
    co_await std::move(waiting);
  });
  EXPECT_EQ(writer.create_error(), ENOENT);
  EXPECT_FALSE(writer.write_error());
}

TEST_F(PartWriterTest, AnAbandonedPartLeavesNoFile) {
  {
    PartWriter writer(pool_);
    writer.create(creating("gone.bin"));
    writer.write(piece_of("abc"), "abc", 0);
  }  // dropped before it finished, its job perhaps still running
  pool_.join();
  EXPECT_FALSE(fs::exists(dir_ / "gone.bin"));
}

// Which thread ran the creation of a part, with a near thread beside the requests' thread.
class NearPartTest : public PartWriterTest {
protected:
  // Creates the part with everything in hand (whole) or with a write still to come.
  std::thread::id created_on(bool whole) {
    cpu_set_t before;
    EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
    std::thread::id ran;
    PartWriter writer(pool_);
    drive(writer, [&](PartWriter& w) -> asio::awaitable<void> {
      set_near_thread(&near_);
      auto make = creating(whole ? "whole.bin" : "streamed.bin");
      w.create([make, &ran] {
        ran = std::this_thread::get_id();
        return make();
      });
      w.write(piece_of("abc"), "abc", 0);
      if (whole) w.finish();
      auto creating_now = w.wait_for_free_piece();
      co_await std::move(creating_now);
      if (!whole) {
        w.write(piece_of("def"), "def", 3);
        w.finish();
      }
      auto waiting = w.wait_until_idle();
      co_await std::move(waiting);
      set_near_thread(nullptr);
    });
    EXPECT_FALSE(writer.failed());
    EXPECT_EQ(writer.size(), whole ? 3u : 6u);
    writer.take_created().file.keep();
    cpu_set_t after;
    EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after)) << "the requests' thread was not let go after the hand-over";
    return ran;
  }

  NearThread near_;
};

TEST_F(NearPartTest, APartAllInHandIsWrittenByTheNearThreadAndAStreamedOneByThePool) {
  const std::thread::id near = near_.id();
  EXPECT_EQ(created_on(true), near);
  EXPECT_NE(created_on(false), near);
  EXPECT_EQ(read("whole.bin"), "abc");
  EXPECT_EQ(read("streamed.bin"), "abcdef");
}

TEST_F(NearPartTest, ABusyNearThreadLeavesThePartToThePool) {
  const std::thread::id near = near_.id();
  std::promise<void> go;
  std::function<void()> hold = [held = go.get_future().share()] { held.wait(); };
  ASSERT_TRUE(near_.try_run(hold));  // as if a slow disk held it up
  std::function<void()> refused = [] {};
  EXPECT_FALSE(near_.try_run(refused));
  EXPECT_TRUE(refused);  // left with the caller
  EXPECT_NE(created_on(true), near);
  EXPECT_EQ(read("whole.bin"), "abc");
  go.set_value();
}

}  // namespace
}  // namespace parcelora
