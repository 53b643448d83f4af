#pragma once
// One instance per user session: the first start owns the application's name on the session bus; a
// later start asks it to show its windows and ends, so two windows never overwrite each other's
// settings. Without a session bus every start runs on its own.
#include <functional>
#include <string>

#include "framework/log_line.h"

typedef struct _GApplication GApplication;

namespace parcelora::fw {

class SingleInstance {
public:
  // Registers id on the session bus; raise runs on the main loop when a later start asks.
  SingleInstance(const std::string& id, std::function<void()> raise, const LogLine& log);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another instance was running and has been asked to show itself.
  bool handed_over() const { return handed_over_; }

private:
  std::function<void()> raise_;
  GApplication* app_ = nullptr;
  bool handed_over_ = false;
};

}  // namespace parcelora::fw
