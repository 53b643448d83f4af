#pragma once
// The reply forms a route answers with.
#include <functional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "service/body_io.h"
#include "service/refusal.h"

namespace parcelora {

using Response = http::response<http::string_body>;

// A reply whose head is decided before its body is sent. The producer sets every header, the
// Content-Length included; the head is sent with its fields in the order they were inserted.
// body streams the bytes; it is not called for HEAD requests, and an empty one sends no body.
// bytes is a body already in memory (body then stays empty): it goes out with the head in one write.
struct StreamedReply {
  http::response_header<> head;
  std::function<asio::awaitable<void>(BodyWriter&)> body;
  std::string bytes;
};

// What a route answers: a reply, or the refusal it leaves for the next route.
using RouteAnswer = std::variant<Response, StreamedReply, RouteRefusal>;
// What the connection sends: a refusal has become its response.
using Reply = std::variant<Response, StreamedReply>;

Response json_reply(const std::string& json_text);
Response text_reply(http::status status, std::string content_type, std::string body);
Response refusal_reply(const RouteRefusal& refusal);
Reply to_reply(RouteAnswer&& answer);
http::response_header<>& head_of(Reply& reply);

}  // namespace parcelora
