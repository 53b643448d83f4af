// Start-up: the shared service state, the compiled-in context built on a thread of its own, the
// service's workers and the framework with its handlers, then the event loop on this thread.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "config/app_context.h"
#include "framework/app.h"
#include "framework/dialog.h"
#include "framework/quit_signals.h"
#include "main/commands.h"
#include "service/log.h"
#include "service/runtime.h"
#include "service/state.h"
#include "shell/menu.h"

namespace {

// Flushes the reason to stderr, then exits with 101, the same code a failed context build uses.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "parcelora: fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

// Shared by the starting thread, which fills in assets, and the context thread, which sets
// context. No lock is needed because the starter reads the result only after the join. An empty
// context means the build failed.
struct ContextJob {
  parcelora::EmbeddedAssetTable assets;
  std::optional<parcelora::AppContext> context;
};

// Turns an exception into an empty context, since one that left a thread's start function would
// terminate the process.
void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = parcelora::context_thread_main(job->assets);
  } catch (const std::exception&) {
    job->context.reset();
  }
  return nullptr;
}

// Builds the context on a thread with a stack of 8388608 bytes (8 * 1024 * 1024) and waits for it.
// The job lives on this function's stack, so the join must come before any return.
parcelora::AppContext build_context_on_own_thread(parcelora::EmbeddedAssetTable assets) {
  ContextJob job{assets, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  // The pthread calls return an error number, not -1, and the chain stops at the first that fails.
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8388608) != 0 ||
      pthread_create(&thread, &attr, context_thread, &job) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "create-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("the generated application context failed during creation\n", stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

int main() {
  using namespace parcelora;
  std::signal(SIGPIPE, SIG_IGN);

  const auto wall = std::chrono::system_clock::now();
  if (wall.time_since_epoch().count() < 0) fatal("the wall clock reads earlier than the Unix epoch");
  const auto start_millis =
      static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
  auto state = std::make_shared<ServerState>(start_millis, std::chrono::steady_clock::now());

  AppContext context = build_context_on_own_thread(EmbeddedAssetTable(generated_assets()));

  std::optional<int> ended_by_signal;
  try {
    // The service's workers; the commands find them in the managed state. Declared first, they go
    // last, once the application and its windows are gone.
    auto runtime = std::make_shared<ServiceRuntime>();
    fw::AppBuilder builder;
    builder.plugin(fw::dialog_plugin());
    builder.manage(state);
    builder.manage(runtime);
    builder.setup(build_window_menu);
    builder.on_menu_event(handle_menu_event);
    builder.invoke_handler(dispatch_command);
    builder.log(log_write);
    std::unique_ptr<fw::App> app = builder.build(std::move(context));
    if (auto error = app->run()) fatal("error while running the application: " + *error);
    ended_by_signal = app->ended_by_signal();
  } catch (const std::exception& e) {
    fatal(std::string("error while running the application: ") + e.what());
  }
  // The application and its service are gone by now, as after 退出.
  if (ended_by_signal) fw::end_as_signalled(*ended_by_signal);
  return 0;
}
