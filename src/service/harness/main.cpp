// Drives the service for tests. Lines on standard input:
//   start IP PORT SAVEPATH   (SAVEPATH is the rest of the line)
//   stop
//   advance-clock MS         (moves the service's monotonic clock forward)
// Options: --window-origin ORIGIN, --idle-timeout-ms MS (instead of 60 s), --pages-folder DIR
// (instead of the pages-folder search).
// Each is answered by one JSON line on standard error; the service's log lines go to standard output.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/origin.h"
#include "service/lifecycle.h"
#include "service/runtime.h"
#include "service/state.h"

namespace {

// The line is built whole, newline included, and goes out in one call, so a test reading standard
// error gets one complete JSON object per line.
void answer(const nlohmann::ordered_json& j) {
  const std::string line = j.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void fail(const std::string& error) { answer({{"ok", false}, {"error", error}}); }

void usage() {
  std::fputs("usage: service_harness [--window-origin ORIGIN] [--idle-timeout-ms MS] [--pages-folder DIR]\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string window_origin = parcelora::window_page_origin();
  parcelora::ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that comes last without its value fails this test and ends in the usage branch
    // with exit code 2.
    if (arg == "--window-origin" && i + 1 < argc) {
      window_origin = argv[++i];
    } else if (arg == "--pages-folder" && i + 1 < argc) {
      options.find_pages = [folder = std::filesystem::path(argv[++i])] { return folder; };
    } else if (arg == "--idle-timeout-ms" && i + 1 < argc) {
      options.idle_timeout = std::chrono::milliseconds(std::stoll(argv[++i]));
    } else {
      usage();
      return 2;
    }
  }

  // Declared before the state, so it is destroyed after this reference to the state; a started
  // service's config keeps a pointer to the runtime's blocking pool.
  parcelora::ServiceRuntime runtime;
  auto state = parcelora::make_server_state();
  // Static storage lets the captureless lambda below read it; atomic, so a read from another
  // thread may overlap an advance.
  static std::atomic<std::int64_t> clock_offset_ms{0};
  state->monotonic_now = [] {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(clock_offset_ms.load());
  };

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "start") {
      std::string ip;
      long port = -1;
      in >> ip >> port;
      std::string save_path;
      std::getline(in, save_path);
      // Only the one separating space goes; further spaces belong to the path.
      if (!save_path.empty() && save_path.front() == ' ') save_path.erase(0, 1);
      if (!in.eof() && in.fail()) {
        fail("usage: start IP PORT SAVEPATH");
        continue;
      }
      // A missing port is still -1 here. The range check must precede the cast to 16 bits, which
      // would turn 70000 into 4464.
      if (ip.empty() || port < 0 || port > 65535) {
        fail("usage: start IP PORT SAVEPATH");
        continue;
      }
      const auto a = parcelora::start_server_cmd(state, runtime, window_origin, ip, static_cast<std::uint16_t>(port),
                                                 save_path, options);
      if (a.ok) answer({{"ok", true}, {"answer", a.text}, {"bound_port", a.bound_port}});
      else fail(a.text);
    } else if (command == "stop") {
      parcelora::stop_server_cmd(state);
      answer({{"ok", true}, {"answer", nullptr}});
    } else if (command == "advance-clock") {
      long long ms = 0;
      if (!(in >> ms)) {
        fail("usage: advance-clock MS");
        continue;
      }
      // Advances add up: 500 and then 250 put the clock 750 ms ahead, also across restarts.
      clock_offset_ms += ms;
      answer({{"ok", true}, {"answer", nullptr}});
    } else if (!command.empty()) {
      // A blank line gets no answer at all.
      fail("unknown command: " + command);
    }
  }
  // End of input also stops the service; after an earlier stop the sender is already null, and
  // this only flushes the log.
  parcelora::stop_server_cmd(state);
  return 0;
}
