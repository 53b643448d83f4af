#pragma once
// The one shared state of the transfer service. Every field has a lock of its own.
// Locks nest only as: a file list, then that list's hidden-name set, then files_timestamp.
// Every other field is locked alone, and nothing is awaited under any lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/guarded.h"

namespace parcelora {

// Milliseconds since the Unix epoch. 64 bits cover far more than any clock will read.
using Millis = std::uint64_t;
using MonotonicInstant = std::chrono::steady_clock::time_point;

struct SharedFile {
  std::string name;
  std::uint64_t size = 0;
  std::string path;
};

struct UploadedFile {
  std::string name;
  std::uint64_t size = 0;
  std::string path;
  std::string received_at;
  std::string status = "success";
};

// The current local date and time, "%Y-%m-%d %H:%M:%S": the form of received_at.
std::string local_time_string();

void to_json(nlohmann::json& j, const SharedFile& f);
void to_json(nlohmann::json& j, const UploadedFile& f);

// Held by the running service; releasing the last handle begins its graceful shutdown.
struct ShutdownSender;

struct ServerState {
  explicit ServerState(Millis start_millis, MonotonicInstant start_instant);

  Guarded<std::vector<SharedFile>> shared_files;
  Guarded<std::vector<UploadedFile>> uploaded_files;
  Guarded<std::unordered_set<std::string>> deleted_files;
  Guarded<std::unordered_set<std::string>> deleted_uploads;
  Guarded<std::string> save_path;
  Guarded<std::string> mode{"send"};
  Guarded<Millis> files_timestamp;
  Guarded<Millis> mode_timestamp;
  Guarded<std::shared_ptr<ShutdownSender>> shutdown_sender;
  Guarded<MonotonicInstant> last_mobile_request;
  Guarded<bool> is_scanned{false};

  // The monotonic clock of the scan handshake; tests replace it before the state is shared.
  std::function<MonotonicInstant()> monotonic_now = [] { return std::chrono::steady_clock::now(); };
};

// The state as the program builds it at start: both time stamps from one clock reading.
std::shared_ptr<ServerState> make_server_state();

Millis now_millis();
void note_phone_contact(ServerState& state);

std::vector<SharedFile> filter_shared_files(const std::vector<SharedFile>& files,
                                            const std::unordered_set<std::string>& hidden);
std::vector<UploadedFile> filter_uploaded_files(const std::vector<UploadedFile>& files,
                                                const std::unordered_set<std::string>& hidden);

}  // namespace parcelora
