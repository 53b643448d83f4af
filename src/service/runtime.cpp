#include "service/runtime.h"

#include <algorithm>

namespace parcelora {

ServiceRuntime::ServiceRuntime(std::size_t workers, std::size_t blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  workers = std::max<std::size_t>(workers, 2);
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

ServiceRuntime::~ServiceRuntime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace parcelora
