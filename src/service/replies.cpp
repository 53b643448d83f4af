/*
 * Builds HTTP/1.1 responses and turns a route's answer into something the connection can send,
 * with a refusal rendered as its status and text on the way.
 */
#include "service/replies.h"

namespace parcelora {

Response json_reply(const std::string& json_text) {
  return text_reply(http::status::ok, "application/json", json_text);
}

Response text_reply(http::status status, std::string content_type, std::string body) {
  Response res{status, 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the assignment of the body.
  res.prepare_payload();
  return res;
}

Response refusal_reply(const RouteRefusal& refusal) {
  const auto status = static_cast<http::status>(refusal_status(refusal.kind));
  if (refusal.kind == RefusalKind::not_found) {
    Response res{status, 11};
    res.prepare_payload();
    return res;
  }
  return text_reply(status, "text/plain; charset=utf-8", refusal_text(refusal));
}

// Takes the answer apart by moving, so a body held in memory is not copied.
Reply to_reply(RouteAnswer&& answer) {
  if (auto* refusal = std::get_if<RouteRefusal>(&answer)) return refusal_reply(*refusal);
  if (auto* res = std::get_if<Response>(&answer)) return std::move(*res);
  return std::move(std::get<StreamedReply>(answer));
}

http::response_header<>& head_of(Reply& reply) {
  if (auto* res = std::get_if<Response>(&reply)) return *res;
  return std::get<StreamedReply>(reply).head;
}

}  // namespace parcelora
