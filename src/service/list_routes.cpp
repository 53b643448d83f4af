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

// Removes the first record of that name, keeping the order of the others.
template <class Record>
bool remove_first_named(std::vector<Record>& records, const std::string& name) {
  auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.name == name; });
  if (it == records.end()) return false;
  records.erase(it);
  return true;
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
    state.deleted_files.with([&](std::unordered_set<std::string>& hidden) { hidden.insert(name); });
    const bool found = remove_first_named(files, name);
    if (found) state.files_timestamp.set(now_millis());
    return found;
  });
  if (!removed) return json{{"message", "Deleted from marker"}, {"success", true}};
  return success();
}

json api_uploads_delete(const std::string& name, ServerState& state) {
  state.uploaded_files.with([&](std::vector<UploadedFile>& files) {
    state.deleted_uploads.with([&](std::unordered_set<std::string>& hidden) { hidden.insert(name); });
    // Only the first goes; a later record of the same name stays, hidden by the set.
    remove_first_named(files, name);
    state.files_timestamp.set(now_millis());
  });
  return success();
}

json api_uploads_clear_post(ServerState& state) {
  state.uploaded_files.with([&](std::vector<UploadedFile>& files) {
    state.deleted_uploads.with([&](std::unordered_set<std::string>& hidden) {
      for (const UploadedFile& f : files) hidden.insert(f.name);
      files.clear();
      state.files_timestamp.set(now_millis());
    });
  });
  return success();
}

}  // namespace parcelora
