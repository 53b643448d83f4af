#pragma once
// Our small desktop web-view application layer on GTK 3 and WebKitGTK.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "framework/invocation.h"
#include "framework/menu.h"
#include "service/runtime.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace parcelora::fw {

class App;

// The scheme and host of the application's own pages.
inline constexpr const char* kAppScheme = "parcelora";
inline constexpr const char* kAppHost = "localhost";
// True for a URI of the application's own pages.
bool is_app_page_uri(std::string_view uri);

class Window {
public:
  Window(App& app, const WindowSettings& settings, WebKitWebContext* context);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app() const { return app_; }
  const std::string& label() const { return settings_.label; }
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const { return view_; }

  void evaluate_script(const std::string& script);
  void request_close();
  // Shows the window on top, restored if it was minimised.
  void present();
  // The page's web process has gone: the page loads again in a new one.
  void reload_after_web_process_end(const char* why);
  // The state last requested or reported by the window manager; GTK 3 has no query of its own.
  std::optional<bool> always_on_top() const { return always_on_top_; }
  void set_always_on_top(bool on);
  void note_always_on_top(bool on) { always_on_top_ = on; }

  void install_menu_bar(const MenuBar& bar);

  // Event subscriptions of the page now shown; a new page starts with none.
  void listen(const std::string& event, std::int64_t id) { listeners_.insert({event, id}); }
  void unlisten(const std::string& event, std::int64_t id) { listeners_.erase({event, id}); }
  bool has_listener(const std::string& event) const;
  void clear_listeners() { listeners_.clear(); }
  // The GTK window is gone; the application forgets this window.
  void destroyed();

private:
  void fit_inner_size();
  void disconnect_handlers();
  std::string page_uri() const;

  App& app_;
  WindowSettings settings_;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::optional<bool> always_on_top_;
  std::set<std::pair<std::string, std::int64_t>> listeners_;
};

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
      std::vector<MenuEventListener> menu_listeners, CommandHandler handler);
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
  ServiceRuntime& runtime() { return *runtime_; }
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
  std::unique_ptr<ServiceRuntime> runtime_;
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
  // Throws std::runtime_error when the application cannot be built (no display, for one).
  std::unique_ptr<App> build(AppContext context);

private:
  std::vector<Plugin> plugins_;
  ManagedState state_;
  SetupStep setup_;
  std::vector<MenuEventListener> menu_listeners_;
  CommandHandler handler_;
};

}  // namespace parcelora::fw
