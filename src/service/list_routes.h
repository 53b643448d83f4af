#pragma once
// Handlers of the two file lists. Each answers the JSON object of its reply.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/state.h"

namespace parcelora {

nlohmann::json api_files_get(ServerState& state, const std::optional<std::string>& user_agent);
nlohmann::json api_files_post(ServerState& state, const nlohmann::json& body);
nlohmann::json api_files_delete(const std::string& name, ServerState& state);
nlohmann::json api_uploads_get(ServerState& state, const std::optional<std::string>& user_agent);
nlohmann::json api_uploads_delete(const std::string& name, ServerState& state);
nlohmann::json api_uploads_clear_post(ServerState& state);

}  // namespace parcelora
