/*
 * Runs the application: a single instance, its windows, the scheme that serves their pages and the
 * routing of page messages to commands. AppBuilder::build initialises GTK and hands its parts to
 * an App; run then makes the web context, registers the scheme, creates the windows, calls the
 * set-up step and enters the GTK loop. Calls from pages come in through on_page_message, and
 * events go out to them through emit. When on_window_destroyed has removed the last window, it
 * ends the loop.
 */
#include "framework/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <stdexcept>

#include "config/assets.h"
#include "framework/quit_signals.h"
#include "framework/single_instance.h"

namespace parcelora::fw {

namespace {

void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<WindowAsset> asset;
  if (uri && is_app_page_uri(uri))
    asset = fetch_window_asset(*app->context().assets, webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  // The page's bytes move to the heap because the GBytes and its stream may outlast this function;
  // the free function deletes them with the last reference. The size is read beforehand, as the
  // move may leave asset->bytes empty.
  auto* bytes_owner = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(bytes_owner->data(), size,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Window label and command must both match exactly; there are no wildcards, and an empty grant
// list refuses everything.
bool granted(const AppContext& context, const std::string& window, const std::string& command) {
  return std::any_of(context.grants.begin(), context.grants.end(),
                     [&](const CommandGrant& g) { return g.window == window && g.command == command; });
}

}  // namespace

App::App(AppContext context, std::vector<Plugin> plugins, ManagedState state, SetupStep setup,
         std::vector<MenuEventListener> menu_listeners, CommandHandler handler, LogLine log)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      state_(std::move(state)),
      setup_(std::move(setup)),
      menu_listeners_(std::move(menu_listeners)),
      handler_(std::move(handler)),
      log_(std::move(log)) {}

App::~App() {
  // The windows were created with web_context_, so they go before our reference to it is dropped.
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
}

std::optional<std::string> App::run() {
  // A local, so that it lasts until run returns. After a hand-over, run ends here without an
  // error, before any web context or window exists.
  SingleInstance instance(context_.config.identifier, [this] { present_windows(); }, log_);
  if (instance.handed_over()) return std::nullopt;

  // Browsing data, local storage among it, persists under the user's data folder.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "parcelora", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "parcelora", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                  "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Registered before the windows are created with this context, so that their first page load
  // already finds the scheme. serve_app_page receives this App as its data.
  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, serve_app_page, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(web_context_),
                                                              kAppScheme);

  for (const WindowSettings& settings : context_.config.windows)
    windows_.push_back(std::make_unique<Window>(*this, settings, web_context_));

  running_ = true;
  if (setup_) {
    if (auto error = setup_(*this)) return "the set-up step failed: " + *error;
  }
  // Closing the last window is what normally ends gtk_main; with none left after set-up, the loop
  // would have no window to end it.
  if (windows_.empty()) return std::nullopt;
  QuitSignals signals([this] { quit(); });
  gtk_main();
  running_ = false;
  ended_by_signal_ = signals.received();
  return std::nullopt;
}

void App::present_windows() {
  for (auto& w : windows_) w->present();
}

void App::quit() {
  // gtk_main_quit needs a running loop, so a call before gtk_main has started does nothing.
  // Clearing running_ makes a repeated call do nothing either, for instance a signal followed by
  // the last window's closing.
  if (running_ && gtk_main_level() > 0) {
    running_ = false;
    gtk_main_quit();
  }
}

Window* App::get_window(const std::string& label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::optional<std::string> App::emit(const std::string& event, const nlohmann::json& payload) {
  std::string script;
  try {
    // Both values are written as JSON, which quotes and escapes them for the script: event "done"
    // with payload {"n":1} ends in emit("done",{"n":1}). The && test skips a page that has no
    // bridge. dump throws on text that is not valid UTF-8, and that becomes the returned error.
    script = "window.__parcelora_bridge&&window.__parcelora_bridge.emit(" + nlohmann::json(event).dump() + "," +
             payload.dump() + ")";
  } catch (const nlohmann::json::exception& e) {
    return std::string("the event cannot be sent: ") + e.what();
  }
  for (auto& w : windows_)
    if (w->has_listener(event)) w->evaluate_script(script);
  return std::nullopt;
}

std::optional<std::string> App::set_menu(const MenuBar& bar) {
  if (bar.menus.empty()) return "a menu bar needs at least one menu";
  menu_ = bar;
  for (auto& w : windows_) w->install_menu_bar(bar);
  return std::nullopt;
}

void App::on_menu_item(const std::string& id) {
  for (auto& listener : menu_listeners_) listener(*this, MenuEvent{id});
}

// Names are tried in order: event and plugin commands first, which need a grant for the calling
// window's label, then handler_. A plugin command therefore hides an application command of the
// same name.
void App::on_page_message(Window& window, const nlohmann::json& message, std::shared_ptr<ReplyChannel> reply) {
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply->reject("a command message needs a \"cmd\" text");
    return;
  }
  std::string cmd = message["cmd"].get<std::string>();
  nlohmann::json args = message.value("args", nlohmann::json::object());
  // reply is copied, not moved: it is still needed to refuse the call after the invocation has
  // been handed on.
  Invocation invocation(cmd, std::move(args), reply, state_);

  // When two plugins define the same name, the one registered first wins.
  auto framework_command = [&](const std::string& name) -> const FrameworkCommand* {
    for (const Plugin& p : plugins_) {
      auto it = p.commands.find(name);
      if (it != p.commands.end()) return &it->second;
    }
    return nullptr;
  };

  if (cmd == "event_listen" || cmd == "event_unlisten" || framework_command(cmd)) {
    if (!granted(context_, window.label(), cmd)) {
      reply->reject("command " + cmd + " is not allowed for the window " + window.label());
      return;
    }
    if (const FrameworkCommand* fn = framework_command(cmd)) {
      (*fn)(*this, window, std::move(invocation));
      return;
    }
    try {
      std::string event = invocation.string_arg("event");
      auto id = invocation.args().find("id");
      if (id == invocation.args().end() || !id->is_number_integer())
        throw ArgumentError("command " + cmd + ": argument \"id\" must be a whole number");
      if (cmd == "event_listen")
        window.listen(event, id->get<std::int64_t>());
      else
        window.unlisten(event, id->get<std::int64_t>());
      invocation.resolve(nullptr);
    } catch (const ArgumentError& e) {
      invocation.reject(e.what());
    }
    return;
  }

  if (!handler_ || !handler_(std::move(invocation))) reply->reject(command_not_found_message(cmd));
}

void App::on_window_destroyed(Window& window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.get() == &window; });
  // Erasing the entry destroys the Window itself, so the window reference must not be used after
  // this line.
  if (it != windows_.end()) windows_.erase(it);
  if (windows_.empty()) quit();
}

std::unique_ptr<App> AppBuilder::build(AppContext context) {
  // GTK has to be initialised before run creates windows. The builder's members are moved out
  // below, so a builder serves for one build.
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("GTK could not be initialised (no display?)");
  return std::make_unique<App>(std::move(context), std::move(plugins_), std::move(state_), std::move(setup_),
                               std::move(menu_listeners_), std::move(handler_), std::move(log_));
}

}  // namespace parcelora::fw
