#pragma once
// Hands work to the GTK main loop from any thread. GTK and WebKit are touched only there.
#include <functional>

namespace parcelora::fw {

// True on the program's main thread, the one that runs the GTK main loop.
bool on_main_thread();

// Runs fn on the main thread: at once when called there, else queued to the main loop, whether or not
// the loop is running yet (queued work left when the loop has ended never runs).
void run_on_main(std::function<void()> fn);

}  // namespace parcelora::fw
