#include "framework/main_thread.h"

#include <glib.h>

#include <thread>

namespace parcelora::fw {

namespace {
// Static initialisation runs on the thread that later runs the GTK main loop.
const std::thread::id main_thread_id = std::this_thread::get_id();
}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // Always a queued source: g_main_context_invoke would run fn right here, on this worker, while no
  // loop owns the context (before gtk_main starts and after it returns).
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace parcelora::fw
