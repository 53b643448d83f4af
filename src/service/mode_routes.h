#pragma once
// Mode and scan handshake handlers.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/state.h"

namespace parcelora {

using QueryMap = std::map<std::string, std::string>;

nlohmann::json api_mode_get(ServerState& state, const std::optional<std::string>& user_agent);
nlohmann::json api_mode_post(ServerState& state, const nlohmann::json& body);
nlohmann::json api_is_scanned_get(ServerState& state);
// The HTML page sent back to a phone that scanned the code.
std::string api_scan_get(ServerState& state, const QueryMap& query);
std::string scan_page(const std::string& mode);

}  // namespace parcelora
