#pragma once
// Collects the service's log lines for the life of the object.
#include <mutex>
#include <string>

#include "service/log.h"

namespace parcelora::testing {

class LogCapture {
public:
  LogCapture() {
    set_log_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      text_ += line;
    });
  }
  ~LogCapture() { set_log_sink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, {});
  }

private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace parcelora::testing
