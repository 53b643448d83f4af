#include "service/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace parcelora {

namespace {
std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}
LogSink& log_sink() {
  static LogSink sink;
  return sink;
}
}  // namespace

void set_log_sink(LogSink sink) {
  std::lock_guard lock(log_mutex());
  log_sink() = std::move(sink);
}

void log_write(std::string_view text) {
  std::lock_guard lock(log_mutex());
  if (log_sink()) {
    log_sink()(text);
    return;
  }
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace parcelora
