#pragma once
// Handlers of the two file lists. Each answers the JSON object of its reply.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/state.h"

namespace parcelora {

nlohmann::json api_files_get(ServerState& state, const std::optional<std::string>& user_agent);
nlohmann::json api_files_post(ServerState& state, const nlohmann::json& body);
nlohmann::json api_files_delete(const std::string& name, ServerState& state);
nlohmann::json api_uploads_get(ServerState& state, const std::optional<std::string>& user_agent);
nlohmann::json api_uploads_delete(const std::string& name, ServerState& state);
nlohmann::json api_uploads_clear_post(ServerState& state);

// The name under which a path is offered: its last component, slash and backslash both separating,
// empty and "." components skipped. Nothing for a root, an empty path or a path ending in "..".
std::optional<std::string> final_component(std::string_view path);

}  // namespace parcelora
