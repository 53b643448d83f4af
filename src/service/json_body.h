#pragma once
// The JSON bodies of POST /api/files and POST /api/mode, read whole.
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/exchange.h"
#include "service/peer_budget.h"

namespace parcelora {

// The body of a JSON content type (or of none): one JSON value, nested at most json_depth_limit
// arrays and objects deep, of at most json_body_limit bytes, while its client's bodies in memory
// stay within their budget; payload_too_large otherwise, before the rest is read.
asio::awaitable<std::variant<nlohmann::json, RouteRefusal>> read_json_body(Exchange& ex, PeerBudget& budget);

}  // namespace parcelora
