/*
 * Turns three termination signals into calls of a quit callback on the main loop, keeps the first
 * one received, and can later end the process by a given signal.
 */
#include "framework/quit_signals.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdlib>

namespace parcelora::fw {

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct Watch {
  QuitSignals* owner;
  int signal;
};
}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
  for (int i = 0; i < 3; ++i) {
    sources_[i] = g_unix_signal_add_full(
        G_PRIORITY_HIGH,
        kSignals[i],
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          QuitSignals& self = *watch->owner;
          if (!self.received_) self.received_ = watch->signal;
          self.quit_();
          // The source stays installed, so a repeated signal calls quit_ again while received_
          // keeps the first.
          return G_SOURCE_CONTINUE;
        },
        new Watch{this, kSignals[i]}, [](gpointer data) { delete static_cast<Watch*>(data); });
  }
}

QuitSignals::~QuitSignals() {
  // Back to the default action: a second signal after the loop has ended ends the process at once.
  for (unsigned source : sources_)
    if (source) g_source_remove(source);
}

void end_as_signalled(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  // Reached only if raise returns, for instance with the signal blocked; SIGTERM then gives exit
  // status 128 + 15 = 143.
  std::_Exit(128 + signal);
}

}  // namespace parcelora::fw
