/*
 * Builds a GTK window around a WebKit view and routes what happens in either back to the
 * application. The constructor connects the static callbacks in Handlers with the Window as their
 * data, then loads the configured page; messages from that page go to the App together with a
 * channel for the answer. Navigation is held to the application's own pages, and each page load
 * drops the event subscriptions of the page before it. The window can end from either side, by GTK
 * destroying the widget or by deletion of the object, and both ways first disconnect the callbacks
 * that carry the object's pointer.
 */
#include "framework/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "framework/app.h"
#include "framework/page_reply.h"
#include "framework/render_policy.h"

namespace parcelora::fw {

// Matches the bare origin or the origin followed by a slash. The slash matters: a plain prefix
// test would also accept a longer host that merely begins with the right one, such as localhostx.
bool is_app_page_uri(std::string_view uri) {
  const std::string origin = std::string(kAppScheme) + "://" + kAppHost;
  return uri == origin || uri.starts_with(origin + "/");
}

namespace {

// The first size is the configured one, no larger than the monitor's work area, so that no edge of
// the window starts off-screen on a small screen.
std::pair<int, int> fit_work_area(int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // A display may name no primary monitor, as is usual on Wayland; the first monitor stands in.
  // With no monitor at all the configured size is used unchanged.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {width, height};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return {std::min(width, area.width), std::min(height, area.height)};
}

// Empty when the variable is unset or blank, or when the file cannot be read or holds nothing. The
// constructor takes that as the sign not to register the test message handler.
std::string test_script() {
  const char* path = std::getenv("PARCELORA_TEST_SCRIPT");
  if (!path || !*path) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GTK and WebKit call these as plain C callbacks, so they are static and receive their Window
// through data. Connecting with that pointer is also what lets disconnect_handlers find the ones
// on the content manager, the view and the window.
struct Handlers {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Window*>(data);
    // The channel is made before the page is checked, so that a refused call is still answered,
    // with a rejection. Returning TRUE tells WebKit that the reply is taken care of, even when the
    // answer comes later.
    auto channel = make_page_reply(reply, value, self->web_view());
    const gchar* uri = webkit_web_view_get_uri(self->web_view());
    if (!uri || !is_app_page_uri(uri)) {
      channel->reject("the native bridge answers only the application's own pages");
      return TRUE;
    }
    gchar* text = jsc_value_to_json(value, 0);
    // Parsing runs with exceptions off: malformed text yields a discarded value instead of an
    // exception that would unwind through WebKit's C frames. A null text is parsed as JSON null.
    nlohmann::json message = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    self->app().on_page_message(*self, message, channel);
    return TRUE;
  }

  static void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    static_cast<Window*>(data)->app().log(std::string("[TEST] ") + (text ? text : "") + "\n");
    g_free(text);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Only these two types carry a navigation decision, so the cast below depends on this test.
    // For a response decision FALSE leaves WebKit to its default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Links, dropped files and new windows never leave the application's own pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_page_uri(uri))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    // TRUE says the decision has been made here; WebKit then does not apply its own default on
    // top.
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // The old page keeps running until the new one commits and may still subscribe in that time;
    // what it asked for goes with it.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) self->clear_listeners();
    if (event == WEBKIT_LOAD_FINISHED) {
      // The file is read again for each finished load, so the script also runs after a reload that
      // follows the end of a web process.
      std::string script = test_script();
      if (!script.empty())
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    static_cast<Window*>(data)->reload_after_web_process_end(
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
        : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was ended by the program"
                                                          : "crashed");
  }

  // The window manager may change the state too; keep what it reports.
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // Other state changes, such as maximising, arrive here too. Without the mask test, one that
    // comes before the window manager has applied a request to stay above would overwrite the
    // requested true with false.
    if (event->changed_mask & GDK_WINDOW_STATE_ABOVE)
      static_cast<Window*>(data)->note_always_on_top((event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) { static_cast<Window*>(data)->destroyed(); }

  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "parcelora-id"));
    // The id was stored on the item by install_menu_bar; an item without one is reported with an
    // empty id.
    static_cast<Window*>(data)->app().on_menu_item(id ? id : "");
  }
  static void on_quit(GtkMenuItem*, gpointer data) { static_cast<Window*>(data)->app().quit(); }
  static void on_minimize(GtkMenuItem*, gpointer data) {
    gtk_window_iconify(static_cast<Window*>(data)->gtk_window());
  }
};

}  // namespace

Window::Window(App& app, const WindowSettings& settings, WebKitWebContext* context) : app_(app), settings_(settings) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
  // The menu bar does not exist yet, so this is the size without it; install_menu_bar corrects the
  // size later through fit_inner_size.
  const auto [width, height] = fit_work_area(static_cast<int>(settings_.width), static_cast<int>(settings_.height));
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_set_resizable(GTK_WINDOW(window_), settings_.resizable);
  accel_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);

  const WindowIcon& icon = app_.context().default_window_icon;
  // The pixbuf reads the pixels in place, so the buffer must hold exactly four bytes for each
  // pixel: a 32 by 32 icon needs 4096 bytes, with rows 128 bytes apart. The width is widened first
  // so that the product is computed as size_t.
  if (icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    // The pixels are constant data of the program: the pixbuf refers to them.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }

  content_ = webkit_user_content_manager_new();  // kept until this window goes, to disconnect from it
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "parcelora", nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::parcelora", G_CALLBACK(Handlers::on_message), this);
  if (!test_script().empty()) {
    webkit_user_content_manager_register_script_message_handler(content_, "parcelora_test");
    g_signal_connect(content_, "script-message-received::parcelora_test", G_CALLBACK(Handlers::on_test_message),
                     this);
  }
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
  // The policy and the signal handlers are in place before the load near the end of the
  // constructor, so the first page is already drawn and checked under them.
  apply_render_policy(webkit_web_view_get_settings(view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Handlers::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Handlers::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Handlers::on_web_process_terminated), this);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The view is packed at the end and takes all spare room; a menu bar added later is packed at
  // the start and so lands above it.
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  g_signal_connect(window_, "destroy", G_CALLBACK(Handlers::on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Handlers::on_window_state), this);

  if (settings_.native_drop_handling) {
    // Dropped files belong to the framework, which does nothing with them; the page gets none.
    g_signal_connect(view_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { gtk_drag_dest_unset(w); }), nullptr);
  }
  if (settings_.always_on_top) set_always_on_top(true);

  // The load starts whether or not the window is shown; a window configured as invisible has its
  // page running all the same.
  webkit_web_view_load_uri(view_, page_uri().c_str());
  if (settings_.visible) {
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
}

// After destroyed() has run, window_ is null and only the references are released here. When the
// object is deleted first, the handlers must go before gtk_widget_destroy: its destroy signal
// would otherwise call destroyed() and have the application delete this window a second time.
Window::~Window() {
  disconnect_handlers();
  if (window_) gtk_widget_destroy(window_);
  if (content_) g_object_unref(content_);
  if (accel_) g_object_unref(accel_);
}

void Window::disconnect_handlers() {
  // A message or an event while WebKit and GTK tear the view down must not reach a freed window.
  if (content_) g_signal_handlers_disconnect_by_data(content_, this);
  // view_ and window_ are null once GTK has destroyed the widgets, while content_ stays valid
  // through the reference held here. A second run, from the destructor after destroyed(),
  // therefore finds nothing left to disconnect.
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
}

// Runs from GTK's destroy signal. The pointers are cleared before the application is told, because
// the destructor runs inside that call and must not destroy the widget again. No member may be
// touched after it.
void Window::destroyed() {
  disconnect_handlers();
  window_ = nullptr;
  view_ = nullptr;
  app_.on_window_destroyed(*this);  // deletes this window
}

GtkWindow* Window::gtk_window() const { return GTK_WINDOW(window_); }

std::string Window::page_uri() const { return std::string(kAppScheme) + "://" + kAppHost + "/" + settings_.url; }

void Window::present() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void Window::reload_after_web_process_end(const char* why) {
  // The view keeps its last frame and takes no input until a page loads in a new web process.
  app_.log(std::string("[WINDOW] the page's web process ") + why + "; loading the page again\n");
  // This loads the configured start page, not the address last shown. The load events that follow
  // clear the old page's subscriptions.
  if (view_) webkit_web_view_load_uri(view_, page_uri().c_str());
}

// The length -1 makes WebKit read up to the first zero byte, so a script with one inside is cut
// there. No callback is given: the result and any script error are dropped, and after the widget
// is gone the call does nothing.
void Window::evaluate_script(const std::string& script) {
  if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::request_close() {
  // Queued, like a click on the window's own close button.
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void Window::set_always_on_top(bool on) {
  if (!window_) return;
  gtk_window_set_keep_above(GTK_WINDOW(window_), on);
  // Records the request at once; if the window manager decides otherwise, on_window_state replaces
  // it with the reported state.
  always_on_top_ = on;
}

bool Window::has_listener(const std::string& event) const {
  // The set is ordered by event, then id, so the smallest possible id finds the first entry for
  // the event. With ("a", 1) and ("c", 5) stored, "c" lands on its own entry, while "b" also lands
  // on "c" and the name comparison answers false.
  auto it = listeners_.lower_bound({event, INT64_MIN});
  return it != listeners_.end() && it->first == event;
}

void Window::install_menu_bar(const MenuBar& bar) {
  if (!window_) return;
  // An earlier bar is destroyed with its items, so installing again replaces the menu instead of
  // stacking a second one.
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  menu_bar_ = gtk_menu_bar_new();
  for (const Submenu& sub : bar.menus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
    gtk_widget_set_sensitive(top, sub.enabled);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel_);
    for (const MenuEntry& e : sub.entries) {
      GtkWidget* item = e.kind == MenuEntry::Kind::separator ? gtk_separator_menu_item_new()
                                                              : gtk_menu_item_new_with_label(e.label.c_str());
      gtk_widget_set_sensitive(item, e.enabled);
      switch (e.kind) {
        case MenuEntry::Kind::item:
          // The item owns a copy of the id, freed along with it, since bar is only borrowed for
          // this call.
          g_object_set_data_full(G_OBJECT(item), "parcelora-id", g_strdup(e.id.c_str()), g_free);
          g_signal_connect(item, "activate", G_CALLBACK(Handlers::on_item), this);
          break;
        case MenuEntry::Kind::quit:
          g_signal_connect(item, "activate", G_CALLBACK(Handlers::on_quit), this);
          break;
        case MenuEntry::Kind::minimize:
          g_signal_connect(item, "activate", G_CALLBACK(Handlers::on_minimize), this);
          break;
        case MenuEntry::Kind::separator:
          break;
      }
      if (!e.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(e.accelerator.c_str(), &key, &mods);
        // Text that does not parse leaves key at 0, and the item then has no shortcut.
        // "<Control>o", for example, gives the key o with the control modifier.
        if (key) gtk_widget_add_accelerator(item, "activate", accel_, key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), top);
  }
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar_);
  // Done last, when the new bar is shown and its preferred height can be measured.
  fit_inner_size();
}

void Window::fit_inner_size() {
  // The configured size is the web view's; the menu bar comes on top of it.
  int bar = 0;
  if (menu_bar_) gtk_widget_get_preferred_height(menu_bar_, nullptr, &bar);
  // A configured 800 by 600 with a bar 25 high asks for 800 by 625; on a work area only 610 high
  // the window becomes 610 high and the view gives up the difference.
  const auto [width, height] =
      fit_work_area(static_cast<int>(settings_.width), static_cast<int>(settings_.height) + bar);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

}  // namespace parcelora::fw
