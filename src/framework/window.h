#pragma once
// One application window: a GTK window with an optional menu bar above a web view showing the
// application's own pages, and the event subscriptions of the page now shown.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "config/app_context.h"
#include "framework/menu.h"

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

}  // namespace parcelora::fw
