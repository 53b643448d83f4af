#pragma once
// What a route sees of one request on its connection.
#include <cstdint>
#include <optional>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>

#include "service/body_io.h"
#include "service/replies.h"

namespace parcelora {

// One request whose head has been read; its body has not been touched yet.
struct Exchange {
  http::request<http::buffer_body>& request;
  BodyReader& body;
  std::optional<std::uint64_t> content_length;  // none without the header or with a chunked body
  asio::ip::address peer;
  asio::ip::address local;
};

}  // namespace parcelora
