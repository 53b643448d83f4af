#include "service/replies.h"

namespace parcelora {

Response json_reply(const std::string& json_text) {
  return text_reply(http::status::ok, "application/json", json_text);
}

Response text_reply(http::status status, std::string content_type, std::string body) {
  Response res{status, 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

}  // namespace parcelora
