#pragma once
// A logout, a shutdown or a Ctrl+C ends the program the way 退出 does, so the service stops and
// uploads under way remove their files; the signal is reported once that is done.
#include <functional>
#include <optional>

namespace parcelora::fw {

// Watches SIGTERM, SIGINT and SIGHUP on the main loop while it lives; each calls quit.
class QuitSignals {
public:
  explicit QuitSignals(std::function<void()> quit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The first of the signals that came, if any did.
  std::optional<int> received() const { return received_; }

private:
  std::function<void()> quit_;
  std::optional<int> received_;
  unsigned sources_[3] = {};
};

// Ends the process as the signal would have ended it, for a caller that waits on it.
[[noreturn]] void end_as_signalled(int signal);

}  // namespace parcelora::fw
