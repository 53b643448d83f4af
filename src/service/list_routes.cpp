#include "service/list_routes.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "service/user_agent.h"

namespace parcelora {

using nlohmann::json;

namespace {

json success() { return json{{"success", true}}; }

json failure(std::string_view message) { return json{{"message", message}, {"success", false}}; }

// The path text of an offer: "filePath" when it is a string, else the empty text.
std::string offered_path(const json& body) {
  if (body.is_object()) {
    auto it = body.find("filePath");
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Removes the first record of that name, keeping the order of the others, and hides the name.
// A hidden name matters only while a record bears it: a new record of that name comes only from an
// offer or an upload, which un-hide it anyway. So the set keeps the name only while a later record
// of it stays in the list, and holds no more names than the list holds records, whatever names
// clients send.
template <class Record>
bool remove_and_hide(std::vector<Record>& records, std::unordered_set<std::string>& hidden, const std::string& name) {
  const auto named = [&](const Record& r) { return r.name == name; };
  auto it = std::find_if(records.begin(), records.end(), named);
  const bool found = it != records.end();
  if (found) it = records.erase(it);
  if (std::find_if(it, records.end(), named) != records.end()) hidden.insert(name);
  else hidden.erase(name);
  return found;
}

// A list read: phone contact first, then the visible records under the list and its set.
template <class Record, class Filter>
json read_list(ServerState& state, const std::optional<std::string>& user_agent, Guarded<std::vector<Record>>& list,
               Guarded<std::unordered_set<std::string>>& hidden_names, Filter filter) {
  if (is_mobile_user_agent(user_agent)) note_phone_contact(state);
  std::vector<Record> visible = list.with([&](const std::vector<Record>& records) {
    return hidden_names.with([&](const std::unordered_set<std::string>& hidden) { return filter(records, hidden); });
  });
  const Millis timestamp = state.files_timestamp.get();
  return json{{"files", visible}, {"timestamp", timestamp}};
}

}  // namespace

std::optional<std::string> final_component(std::string_view path) {
  // Slash and backslash both separate: a name from a peer must never carry a separator.
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

json api_files_get(ServerState& state, const std::optional<std::string>& user_agent) {
  return read_list(state, user_agent, state.shared_files, state.deleted_files, filter_shared_files);
}

json api_uploads_get(ServerState& state, const std::optional<std::string>& user_agent) {
  return read_list(state, user_agent, state.uploaded_files, state.deleted_uploads, filter_uploaded_files);
}

json api_files_post(ServerState& state, const json& body) {
  const std::string path = offered_path(body);
  // One metadata query, links followed; the size comes from it, also for a folder. A NUL byte ends
  // the path for the system, which would then describe a shorter, different one.
  struct stat info {};
  if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0)
    return failure("Invalid file path");
  std::optional<std::string> name = final_component(path);
  if (!name) return failure("Invalid file path");

  enum class Outcome { added, already_listed, name_taken };
  const Outcome outcome = state.shared_files.with([&](std::vector<SharedFile>& files) {
    auto listed = std::find_if(files.begin(), files.end(), [&](const SharedFile& f) { return f.name == *name; });
    // Another file under a listed name would never be served: phones get the listed one.
    if (listed != files.end() && listed->path != path) return Outcome::name_taken;
    state.deleted_files.with([&](std::unordered_set<std::string>& hidden) { hidden.erase(*name); });
    if (listed != files.end()) return Outcome::already_listed;
    files.push_back(SharedFile{*name, static_cast<std::uint64_t>(info.st_size), path});
    state.files_timestamp.set(now_millis());
    return Outcome::added;
  });
  if (outcome == Outcome::name_taken) return failure("A file with this name is already offered");
  return success();
}

json api_files_delete(const std::string& name, ServerState& state) {
  const bool removed = state.shared_files.with([&](std::vector<SharedFile>& files) {
    const bool found = state.deleted_files.with(
        [&](std::unordered_set<std::string>& hidden) { return remove_and_hide(files, hidden, name); });
    if (found) state.files_timestamp.set(now_millis());
    return found;
  });
  if (!removed) return json{{"message", "Deleted from marker"}, {"success", true}};
  return success();
}

json api_uploads_delete(const std::string& name, ServerState& state) {
  state.uploaded_files.with([&](std::vector<UploadedFile>& files) {
    // Only the first goes; a later record of the same name stays, hidden by the set.
    state.deleted_uploads.with([&](std::unordered_set<std::string>& hidden) { remove_and_hide(files, hidden, name); });
    state.files_timestamp.set(now_millis());
  });
  return success();
}

json api_uploads_clear_post(ServerState& state) {
  state.uploaded_files.with([&](std::vector<UploadedFile>& files) {
    state.deleted_uploads.with([&](std::unordered_set<std::string>& hidden) {
      // Every record goes, so no hidden name is left with one to hide.
      files.clear();
      hidden.clear();
      state.files_timestamp.set(now_millis());
    });
  });
  return success();
}

}  // namespace parcelora
