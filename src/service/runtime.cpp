#include "service/runtime.h"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>

#include "service/log.h"

namespace parcelora {

ServiceRuntime::ServiceRuntime(std::size_t workers, std::size_t blocking_threads) : blocking_(blocking_threads) {
  start_log_writer();  // before any worker may be held on one CPU and make it
  workers = std::max<std::size_t>(workers, 2);
  contexts_.reserve(workers);
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    contexts_.push_back(std::make_unique<Context>());
    // A context makes its epoll descriptors when it first needs them, which may be a connection
    // accepted when the process has none left: the failure would then end the process. Make them now.
    boost::asio::steady_timer ready(contexts_.back()->io);
  }
  near_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    near_.push_back(std::make_unique<NearThread>());
    threads_.emplace_back([&io = contexts_[i]->io, near = near_.back().get()] {
      set_near_thread(near);
      io.run();
    });
  }
}

ServiceRuntime::~ServiceRuntime() {
  for (auto& c : contexts_) {
    c->work.reset();
    c->io.stop();
  }
  for (auto& t : threads_) t.join();
  // Every file job still queued runs: a job dropped would keep its part's state, and with it the
  // waiting request and its half-written file, alive for good. Done, it lets the request go, whose
  // frame then goes with its handler below and removes the request's files as it unwinds.
  blocking_.join();
  near_.clear();
  for (auto& c : contexts_) c->io.shutdown();
}

boost::asio::io_context& ServiceRuntime::next_io() {
  return contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]->io;
}

}  // namespace parcelora
