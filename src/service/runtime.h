#pragma once
// The async runtime of the service: worker threads, each running its own io_context, and a
// separate blocking pool for file work.
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "service/near_thread.h"

namespace parcelora {

// One io_context per worker: with a single shared one, every operation of every connection went
// through the same scheduler and timer locks, and the workers spent their time waiting on them.
// A connection lives on one context, so its handlers never run at the same time (no strand needed).
// Each worker has a near thread beside it for short file jobs.
class ServiceRuntime {
public:
  explicit ServiceRuntime(std::size_t workers = std::thread::hardware_concurrency(),
                          std::size_t blocking_threads = 16);
  ~ServiceRuntime();  // stops the workers and joins them, after the file work already queued
  ServiceRuntime(const ServiceRuntime&) = delete;
  ServiceRuntime& operator=(const ServiceRuntime&) = delete;

  // The first worker's context: listening sockets, timers and posted work that belongs to no connection.
  boost::asio::io_context& io() { return contexts_.front()->io; }
  // The context for the next connection, taking the workers in turn.
  boost::asio::io_context& next_io();
  boost::asio::thread_pool& blocking() { return blocking_; }

private:
  // A context whose services can be shut down before any context is destroyed: pending handlers
  // of one context may own I/O objects of another.
  struct Io : boost::asio::io_context {
    Io() : boost::asio::io_context(1) {}
    using boost::asio::io_context::shutdown;
  };
  struct Context {
    Context() : work(boost::asio::make_work_guard(io)) {}
    Io io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  };
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<std::unique_ptr<NearThread>> near_;
  std::atomic<std::size_t> next_{0};
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

}  // namespace parcelora
