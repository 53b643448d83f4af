/*
 * Opens native file and folder choosers and passes the chosen paths to a callback. The page
 * command "dialog_open" reads its arguments into ChooserOptions and calls show_chooser, which
 * returns at once; on_response later collects the paths and runs the callback, which answers the
 * page. The callback travels between the two in a heap-allocated Pending.
 */
#include "framework/dialog.h"

#include <gtk/gtk.h>

#include "service/log_forms.h"

namespace parcelora::fw {

namespace {
struct Pending {
  std::function<void(std::vector<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // A file without a local path yields null here and is left out of the result.
      if (gchar* path = g_file_get_path(G_FILE(f->data))) {
        paths.push_back(lossy_utf8(path));
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  // The callback is moved out first so that Pending and our dialog reference are released before
  // it runs; it may then open another chooser.
  auto done = std::move(pending->done);
  delete pending;
  g_object_unref(dialog);
  done(std::move(paths));
}
}  // namespace

void show_chooser(const ChooserOptions& options, std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : nullptr, options.parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), options.parent != nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Plugin dialog_plugin() {
  Plugin plugin{"dialog", {}};
  plugin.commands["dialog_open"] = [](App&, Window& window, Invocation call) {
    ChooserOptions options;
    try {
      options.multiple = call.bool_arg_or("multiple", false);
      options.directory = call.bool_arg_or("directory", false);
      auto title = call.args().find("title");
      // A title that is not text is ignored and the system's own is used, whereas a mistyped
      // "multiple" or "directory" refuses the call.
      if (title != call.args().end() && title->is_string()) options.title = title->get<std::string>();
    } catch (const ArgumentError& e) {
      call.reject(e.what());
      return;
    }
    options.parent = window.gtk_window();
    const bool multiple = options.multiple;
    // The lambda runs after this command has returned, so it owns the call and a copy of multiple.
    // A cancelled chooser answers null even when multiple is set, not an empty array.
    show_chooser(options, [call = std::move(call), multiple](std::vector<std::string> paths) {
      if (paths.empty())
        call.resolve(nullptr);
      else if (multiple)
        call.resolve(paths);
      else
        call.resolve(paths.front());
    });
  };
  return plugin;
}

}  // namespace parcelora::fw
