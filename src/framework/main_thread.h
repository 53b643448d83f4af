#pragma once
// Hands work to the GTK main loop from any thread. GTK and WebKit are touched only there.
#include <functional>

namespace parcelora::fw {

// Runs fn on the main loop: at once when called on the main thread, else queued to it.
void run_on_main(std::function<void()> fn);

}  // namespace parcelora::fw
