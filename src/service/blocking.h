/*
 * Moves a callable to a pool thread, keeps its result or exception there, and hands either back
 * through the awaiting coroutine's completion handler. The void and value branches take the same
 * path: post to the pool, run, then dispatch to the handler's executor. The pool is held by
 * reference, so it must outlive the wait.
 */
#pragma once
// Runs a blocking call on the blocking pool and resumes the caller on its own executor.
// Written without a coroutine frame of its own.
// A call whose lambda captures by value is awaited by name (CONVENTIONS.md).
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace parcelora {

template <class F>
auto run_blocking(boost::asio::thread_pool& pool, F f) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  // Void needs its own branch, as neither std::optional<void> nor a void completion argument is
  // valid.
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [&pool](auto handler, F fn) {
          asio::post(pool, [handler = std::move(handler), fn = std::move(fn)]() mutable {
            std::exception_ptr error;
            try {
              // An exception that left this handler would end the process from the pool thread;
              // carried as an exception_ptr, it is rethrown at the caller's co_await.
              fn();
            } catch (...) {
              error = std::current_exception();
            }
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
          });
        },
        asio::use_awaitable, std::move(f));
  } else {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
        [&pool](auto handler, F fn) {
          asio::post(pool, [handler = std::move(handler), fn = std::move(fn)]() mutable {
            std::exception_ptr error;
            std::optional<R> result;
            try {
              result.emplace(fn());
            } catch (...) {
              error = std::current_exception();
            }
            // Fetched before the handler is moved into the lambda below, since a moved-from
            // handler can't be asked for its executor.
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
              // The completion signature needs an R even on failure, so R must be
              // default-constructible; the awaitable throws the error and the caller never sees
              // that R{}.
              if (result) std::move(handler)(error, std::move(*result));
              else std::move(handler)(error, R{});
            });
          });
        },
        asio::use_awaitable, std::move(f));
  }
}

}  // namespace parcelora
