/*
 * Connects command names sent by the page to the functions that carry them out. dispatch_command
 * looks the name up on the main thread and posts the matching body to the service runtime's io
 * context; the body reads its arguments from the call and answers through it.
 */
#include "main/commands.h"

#include <boost/asio/post.hpp>

#include <array>
#include <string_view>
#include <utility>

#include "config/origin.h"
#include "framework/dialog.h"
#include "framework/main_thread.h"
#include "service/lifecycle.h"
#include "service/runtime.h"
#include "service/state.h"
#include "shell/folders.h"
#include "shell/local_ips.h"

namespace parcelora {

namespace {

using Body = void (*)(const fw::Invocation&);

void open_file_cmd(const fw::Invocation& call) {
  shell_open_path(call.string_arg("path"));
  call.resolve(nullptr);
}

void open_folder_cmd(const fw::Invocation& call) {
  shell_open_path(open_folder_target(call.string_arg("path")));
  call.resolve(nullptr);
}

void get_local_ips_cmd(const fw::Invocation& call) { call.resolve_json(get_local_ips()); }

void stop_server(const fw::Invocation& call) {
  stop_server_cmd(call.state<ServerState>());
  call.resolve(nullptr);
}

// The picker lives on the main loop; this worker is free again at once and the call is
// answered when the user closes the picker.
void select_directory_cmd(const fw::Invocation& call) {
  // The call is captured by copy at both levels, because the body returns before the picker is
  // answered. An empty list of paths gives the page null; otherwise it gets the first path.
  fw::run_on_main([call] {
    fw::ChooserOptions options;
    options.directory = true;
    fw::show_chooser(options, [call](std::vector<std::string> paths) {
      if (paths.empty())
        call.resolve(nullptr);
      else
        call.resolve(paths.front());
    });
  });
}

void start_server(const fw::Invocation& call) {
  const std::string ip = call.string_arg("ip");
  const std::uint16_t port = call.u16_arg("port");
  const std::string save_path = call.string_arg("savePath");
  StartAnswer answer = start_server_cmd(call.state<ServerState>(), *call.state<ServiceRuntime>(), window_page_origin(), ip, port, save_path);
  // The same text field carries the result or the reason for failure; ok decides whether the
  // page's call is resolved or rejected with it.
  if (answer.ok)
    call.resolve(answer.text);
  else
    call.reject(answer.text);
}

void get_downloads_dir_cmd(const fw::Invocation& call) { call.resolve(find_downloads_dir()); }

// The keys are the names the page uses and need not match the functions here. The array size must
// follow the rows: a larger size would compile and leave entries with an empty name and a null
// body.
constexpr std::array<std::pair<std::string_view, Body>, 7> kCommands{{
    {"open_file", open_file_cmd},
    {"open_folder", open_folder_cmd},
    {"get_local_ips", get_local_ips_cmd},
    {"stop_server_cmd", stop_server},
    {"select_directory", select_directory_cmd},
    {"start_server_cmd", start_server},
    {"get_downloads_dir", get_downloads_dir_cmd},
}};

}  // namespace

bool dispatch_command(fw::Invocation call) {
  Body body = nullptr;
  for (const auto& [name, fn] : kCommands)
    if (name == call.command()) body = fn;
  if (!body) return false;
  // The io context is fetched before the call is moved into the posted closure, since it is
  // reached through the call's own state.
  auto& io = call.state<ServiceRuntime>()->io();
  boost::asio::post(io, [call = std::move(call), body] {
    try {
      body(call);
    } catch (const fw::ArgumentError& e) {
      // An argument error is caught on the worker and becomes the page's answer, so it does not
      // escape into the io context.
      call.reject(e.what());
    }
  });
  return true;
}

}  // namespace parcelora
