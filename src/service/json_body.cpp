#include "service/json_body.h"

#include <algorithm>
#include <string>

#include "service/http_syntax.h"
#include "service/service_config.h"

namespace parcelora {

namespace {

struct TooDeep {};

std::string parse_error_text(const nlohmann::json::exception& e) {
  // Drop the library's "[json.exception.parse_error.101] " tag.
  std::string text = e.what();
  if (const auto end = text.find("] "); text.starts_with("[json.exception.") && end != std::string::npos)
    text.erase(0, end + 2);
  return text;
}

// One JSON value, nested at most json_depth_limit arrays and objects deep.
std::variant<nlohmann::json, RouteRefusal> parse_json_body(std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  // Every level costs the parser and the value memory of its own; the pages' bodies have one.
  const auto within_depth = [](int depth, Event event, nlohmann::json&) {
    if ((event == Event::object_start || event == Event::array_start) && depth >= json_depth_limit) throw TooDeep{};
    return true;
  };
  try {
    return nlohmann::json::parse(text, within_depth);
  } catch (const nlohmann::json::exception& e) {
    return RouteRefusal{RefusalKind::body_deserialize_error, parse_error_text(e)};
  } catch (const TooDeep&) {
    return RouteRefusal{RefusalKind::body_deserialize_error,
                        "arrays and objects nested deeper than " + std::to_string(json_depth_limit)};
  }
}

}  // namespace

asio::awaitable<std::variant<nlohmann::json, RouteRefusal>> read_json_body(Exchange& ex, PeerBudget& budget) {
  if (const auto it = ex.request.find(http::field::content_type);
      it != ex.request.end() && !is_json_media_type(it->value()))
    co_return RouteRefusal{RefusalKind::unsupported_media_type, {}};
  const RouteRefusal too_large{RefusalKind::payload_too_large, {}};
  if (ex.content_length && *ex.content_length > json_body_limit) co_return too_large;

  // The bytes arrive straight into the text, which is only as large as the declared length, or
  // grows with a chunked body up to one byte past the limit; what it takes is counted for the peer.
  PeerBudget::Hold hold(budget, ex.peer);
  std::string text;
  const auto grow_to = [&](std::size_t size) {
    if (!hold.grow(size - text.size())) return false;
    text.resize(size);
    return true;
  };
  if (ex.content_length && !grow_to(static_cast<std::size_t>(*ex.content_length))) co_return too_large;
  std::size_t filled = 0;
  try {
    while (!ex.body.done()) {
      if (filled == text.size()) {
        if (text.size() > json_body_limit) co_return too_large;
        if (!grow_to(std::min<std::size_t>(json_body_limit + 1, std::max<std::size_t>(2 * text.size(), 1024))))
          co_return too_large;
      }
      const std::size_t n = co_await ex.body.read_some(asio::buffer(text.data() + filled, text.size() - filled));
      if (n == 0) break;
      filled += n;
    }
  } catch (const boost::system::system_error& e) {
    co_return RouteRefusal{RefusalKind::body_read_error, e.code().message()};
  }
  if (filled > json_body_limit) co_return too_large;
  text.resize(filled);
  co_return parse_json_body(text);
}

}  // namespace parcelora
