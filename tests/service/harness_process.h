#pragma once
// The service_harness as a child process: lines to its standard input, JSON answers from its
// standard error, its log lines (standard output) collected by a reader thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace parcelora::testing {

class Harness {
public:
  // prefix: a command that runs the harness, such as without_file_access_override().
  explicit Harness(std::vector<std::string> args, std::vector<std::string> prefix = {});
  ~Harness() { finish(); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Closes standard input (the harness stops its service and exits), waits for the exit and returns
  // all of standard output. True in exited when it ended by itself with status 0.
  std::string finish(bool* exited = nullptr);
  // Sends one line and returns the JSON answer line from standard error (null, with a failure,
  // when the line is no JSON answer).
  nlohmann::json command(const std::string& line);
  // Sends "start 127.0.0.1 0 SAVE" and returns the bound port (0, with a failure, when it fails).
  std::uint16_t start(const std::string& save_folder);
  // Waits until standard output holds the text.
  bool output_has(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::string output();
  pid_t pid() const { return pid_; }
  // The harness's resident memory (VmRSS) in bytes.
  std::size_t resident_bytes() const;

private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int in_ = -1, err_ = -1;
  std::thread out_reader_;
  std::mutex mutex_;
  std::string out_;
};

// ThreadSanitizer keeps a shadow of every byte ever touched resident: there resident memory says
// nothing of what the service holds, and memory tests check only that other clients are served.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool resident_memory_tells = false;
#else
inline constexpr bool resident_memory_tells = true;
#endif

// Waits up to `grace` for the child to end (after its standard input was closed), then kills it.
// True when it ended by itself with status 0.
bool reap_child(pid_t pid, std::chrono::milliseconds grace);

// Root reads any file whatever its mode bits. As root this is a setpriv command that runs its
// argument without the two capabilities that bypass file permissions, so a mode-000 file is
// refused as it is for everyone else; as any other user it is empty.
std::vector<std::string> without_file_access_override();

}  // namespace parcelora::testing
