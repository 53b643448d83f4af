#pragma once
// The request pipeline: the request log around the cross-origin admission around the route tree.
#include <boost/asio/awaitable.hpp>

#include "service/exchange.h"
#include "service/service_config.h"

namespace parcelora {

// Answers one request; its log line is written once the reply (for a stream: its head) is ready.
asio::awaitable<Reply> handle_request(const ServiceConfig& config, Exchange& exchange);

}  // namespace parcelora
