#pragma once
// Runs a function on the blocking pool and resumes the awaiting coroutine on its own executor, so
// file work never holds a worker thread.
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace parcelora {

template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> run_blocking(boost::asio::thread_pool& pool, F f) {
  static_assert(!std::is_void_v<R>, "answer something, even a bool");
  auto home = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
      [&pool, home](auto handler, F fn) {
        boost::asio::post(pool, [home, fn = std::move(fn), handler = std::move(handler),
                                 work = boost::asio::make_work_guard(home)]() mutable {
          R result = fn();
          boost::asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable, std::move(f));
}

}  // namespace parcelora
