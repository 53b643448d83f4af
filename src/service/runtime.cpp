#include "service/runtime.h"

#include <algorithm>

namespace parcelora {

ServiceRuntime::ServiceRuntime(std::size_t workers, std::size_t blocking_threads) : blocking_(blocking_threads) {
  workers = std::max<std::size_t>(workers, 2);
  contexts_.reserve(workers);
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) contexts_.push_back(std::make_unique<Context>());
  for (auto& c : contexts_) threads_.emplace_back([&io = c->io] { io.run(); });
}

ServiceRuntime::~ServiceRuntime() {
  for (auto& c : contexts_) {
    c->work.reset();
    c->io.stop();
  }
  for (auto& t : threads_) t.join();
  blocking_.stop();
  blocking_.join();
  for (auto& c : contexts_) c->io.shutdown();
}

boost::asio::io_context& ServiceRuntime::next_io() {
  return contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]->io;
}

}  // namespace parcelora
