#pragma once
// A value behind a mutex of its own. The lock is held only inside with(): no waiting on anything
// else may happen there.
#include <mutex>
#include <utility>

namespace parcelora {

template <class T>
class Guarded {
public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Swaps in a new value and hands back the old one, so that it is released outside the lock.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
    return value;
  }

private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace parcelora
