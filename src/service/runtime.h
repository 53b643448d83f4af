#pragma once
// The async runtime of the service: worker threads running one io_context, and a separate
// blocking pool for file work.
#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace parcelora {

class ServiceRuntime {
public:
  explicit ServiceRuntime(std::size_t workers = std::thread::hardware_concurrency(),
                          std::size_t blocking_threads = 16);
  ~ServiceRuntime();  // stops the workers and joins them
  ServiceRuntime(const ServiceRuntime&) = delete;
  ServiceRuntime& operator=(const ServiceRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking() { return blocking_; }

private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

}  // namespace parcelora
