#pragma once
// The route tree: fourteen routes tried in order; the first that serves a request answers it.
#include <boost/asio/awaitable.hpp>

#include "service/exchange.h"
#include "service/service_config.h"

namespace parcelora {

// Serves the request, or answers the refusal chosen from all routes' refusals.
asio::awaitable<RouteAnswer> route_request(const ServiceConfig& config, Exchange& exchange);

}  // namespace parcelora
