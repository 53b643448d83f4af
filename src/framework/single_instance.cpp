#include "framework/single_instance.h"

#include <gio/gio.h>

namespace parcelora::fw {

namespace {
void on_activate(GApplication*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }
}  // namespace

SingleInstance::SingleInstance(const std::string& id, std::function<void()> raise, const LogLine& log)
    : raise_(std::move(raise)) {
  if (!g_application_id_is_valid(id.c_str())) return;
  app_ = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  // Without a session bus GLib registers the application as a local one, and this start runs alone.
  if (!g_application_register(app_, nullptr, &error)) {
    log(std::string("[APP] no single-instance check: ") + error->message + "\n");
    g_error_free(error);
    return;
  }
  if (!g_application_get_is_remote(app_)) {
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), &raise_);
    return;
  }
  g_application_activate(app_);
  // The request is queued on the connection; it must leave before this process does.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  log("[APP] already running; its window was asked to show itself\n");
  handed_over_ = true;
}

SingleInstance::~SingleInstance() {
  if (!app_) return;
  g_signal_handlers_disconnect_by_data(app_, &raise_);
  g_object_unref(app_);
}

}  // namespace parcelora::fw
