/*
 * Creates the service's starting state, supplies its clock readings and turns its file records
 * into JSON. The filter functions copy a list without its hidden names; they take plain
 * containers, so any locking is up to the caller.
 */
#include "service/state.h"

#include <algorithm>
#include <ctime>
#include <iterator>

namespace parcelora {

std::string local_time_string() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // strftime returns the length without the terminator, 19 for a four-digit year, so the string
  // holds exactly the text.
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

void to_json(nlohmann::json& j, const SharedFile& f) {
  j = nlohmann::json{{"name", f.name}, {"size", f.size}, {"path", f.path}};
}

void to_json(nlohmann::json& j, const UploadedFile& f) {
  j = nlohmann::json{{"name", f.name},
                     {"size", f.size},
                     {"path", f.path},
                     {"received_at", f.received_at},
                     {"status", f.status}};
}

ServerState::ServerState(Millis start_millis, MonotonicInstant start_instant)
    : files_timestamp(start_millis), mode_timestamp(start_millis), last_mobile_request(start_instant) {}

std::shared_ptr<ServerState> make_server_state() {
  return std::make_shared<ServerState>(now_millis(), std::chrono::steady_clock::now());
}

Millis now_millis() {
  using namespace std::chrono;
  return static_cast<Millis>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void note_phone_contact(ServerState& state) {
  // The two fields are locked separately, so the time goes first: when this call turns the flag
  // true, the contact time is already in place.
  state.last_mobile_request.set(state.monotonic_now());
  state.is_scanned.set(true);
}

namespace {
// Matches by name alone: several records with the same hidden name all drop out, and the rest keep
// their order.
template <class Record>
std::vector<Record> visible(const std::vector<Record>& records, const std::unordered_set<std::string>& hidden) {
  std::vector<Record> out;
  std::copy_if(records.begin(), records.end(), std::back_inserter(out),
               [&](const Record& r) { return !hidden.contains(r.name); });
  return out;
}
}  // namespace

std::vector<SharedFile> filter_shared_files(const std::vector<SharedFile>& files,
                                            const std::unordered_set<std::string>& hidden) {
  return visible(files, hidden);
}

std::vector<UploadedFile> filter_uploaded_files(const std::vector<UploadedFile>& files,
                                                const std::unordered_set<std::string>& hidden) {
  return visible(files, hidden);
}

}  // namespace parcelora
