#pragma once
// Our small desktop web-view application layer on GTK 3 and WebKitGTK.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "framework/invocation.h"
#include "framework/log_line.h"
#include "framework/menu.h"
#include "framework/window.h"

namespace parcelora::fw {

class App;

using SetupStep = std::function<std::optional<std::string>(App&)>;
using MenuEventListener = std::function<void(App&, const MenuEvent&)>;
// Answers false when the name is not one of its commands; the framework then refuses the call.
using CommandHandler = std::function<bool(Invocation)>;
// A framework command, run on the main thread with the window that called it.
using FrameworkCommand = std::function<void(App&, Window&, Invocation)>;

struct Plugin {
  std::string name;
  std::map<std::string, FrameworkCommand> commands;
};

class App {
public:
  App(AppContext context, std::vector<Plugin> plugins, ManagedState state, SetupStep setup,
      std::vector<MenuEventListener> menu_listeners, CommandHandler handler, LogLine log);
  ~App();

  // Creates the windows, runs the set-up step, then the event loop until the last window has
  // closed or quit was asked for. Answers the error that kept the application from running.
  std::optional<std::string> run();
  void quit();
  // SIGTERM, SIGINT or SIGHUP when one of them ended the event loop.
  std::optional<int> ended_by_signal() const { return ended_by_signal_; }

  Window* get_window(const std::string& label);
  // Sends an event to every page listening to it. Answers an error text when it cannot be sent.
  std::optional<std::string> emit(const std::string& event, const nlohmann::json& payload);
  std::optional<std::string> set_menu(const MenuBar& bar);

  const AppContext& context() const { return context_; }
  // Writes one of the framework's own log lines.
  void log(std::string_view line) const {
    if (log_) log_(line);
  }
  const ManagedState& state() const { return state_; }

  // Called by the windows.
  void on_menu_item(const std::string& id);
  void on_page_message(Window& window, const nlohmann::json& message, std::shared_ptr<ReplyChannel> reply);
  void on_window_destroyed(Window& window);

private:
  void present_windows();

  AppContext context_;
  std::vector<Plugin> plugins_;
  ManagedState state_;
  SetupStep setup_;
  std::vector<MenuEventListener> menu_listeners_;
  CommandHandler handler_;
  LogLine log_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  std::optional<MenuBar> menu_;
  bool running_ = false;
  std::optional<int> ended_by_signal_;
};

class AppBuilder {
public:
  AppBuilder& plugin(Plugin p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    state_.manage(std::move(value));
    return *this;
  }
  AppBuilder& setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
  }
  AppBuilder& on_menu_event(MenuEventListener listener) {
    menu_listeners_.push_back(std::move(listener));
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  AppBuilder& log(LogLine log) {
    log_ = std::move(log);
    return *this;
  }
  // Throws std::runtime_error when the application cannot be built (no display, for one).
  std::unique_ptr<App> build(AppContext context);

private:
  std::vector<Plugin> plugins_;
  ManagedState state_;
  SetupStep setup_;
  std::vector<MenuEventListener> menu_listeners_;
  CommandHandler handler_;
  LogLine log_;
};

}  // namespace parcelora::fw
