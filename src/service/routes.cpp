/*
 * Answers a request by walking a fixed table of routes. For each row, route_request matches the
 * path, then the method, then lets take_inputs fill a RouteCall with what the row asks for, and
 * then awaits the row's handler. A refusal at any of these stages is recorded and the walk goes on
 * to the next row. The first real answer ends the walk; when no row gives one, choose_refusal
 * picks from the records. The RouteCall stays in route_request's frame while the handler runs,
 * which is why handlers can take it by reference.
 */
#include "service/routes.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/download.h"
#include "service/json_body.h"
#include "service/list_routes.h"
#include "service/mode_routes.h"
#include "service/http_syntax.h"
#include "service/static_files.h"
#include "service/upload.h"

namespace parcelora {

namespace {

using UserAgent = std::optional<std::string>;

// The first user-agent header, when every byte is plain text; a refusal otherwise.
std::variant<UserAgent, RouteRefusal> optional_user_agent(const http::request<http::buffer_body>& req) {
  const auto it = req.find(http::field::user_agent);
  // A missing header is no refusal: the handler gets an empty optional.
  if (it == req.end()) return UserAgent{};
  const std::string_view value = it->value();
  if (!is_visible_header_text(value)) return RouteRefusal{RefusalKind::invalid_header, "user-agent"};
  return UserAgent{std::string(value)};
}

Response html_reply(std::string body) {
  return text_reply(http::status::ok, "text/html; charset=utf-8", std::move(body));
}

// Matches a path against a route's pattern of segments, "{name}" standing for one name segment:
// the name ("" without one), or none when it does not match. "*" matches every path.
std::optional<std::string> match_path(std::string_view pattern, std::string_view path) {
  if (pattern == "*") return std::string();
  PathCursor c(path);
  std::string name;
  // "api/files/{name}" starts its segments at 0, 4 and 10. After the last one find gives npos, min
  // cuts that to the pattern's size of 16, and at becomes 17, which ends the loop.
  for (std::size_t at = 0; at < pattern.size();) {
    const std::size_t end = std::min(pattern.find('/', at), pattern.size());
    const std::string_view segment = pattern.substr(at, end - at);
    if (segment == "{name}") {
      auto found = c.name();
      if (!found) return std::nullopt;
      name = std::move(*found);
    } else if (!c.literal(segment)) {
      return std::nullopt;
    }
    at = end + 1;
  }
  // Path left over after the last segment means no match, so "api/files" does not take
  // "api/files/a".
  if (!c.at_end()) return std::nullopt;
  return name;
}

// One bit for each verb, so a row can hold several methods in one integer. Beast's verb values
// stay below 64, which keeps the shift defined. A method Beast does not know has value 0, and no
// row sets that bit.
constexpr std::uint64_t verb_bit(http::verb v) { return std::uint64_t{1} << static_cast<unsigned>(v); }
constexpr std::uint64_t by_get = verb_bit(http::verb::get);
constexpr std::uint64_t by_post = verb_bit(http::verb::post);
constexpr std::uint64_t by_delete = verb_bit(http::verb::delete_);
constexpr std::uint64_t by_head = verb_bit(http::verb::head);

// What a route takes from the request before its handler runs, in this order; each may refuse.
enum Input : unsigned {
  offer_from_here = 1,  // the peer is this computer
  upload_head = 2,      // declared length within the limit and a boundary, before any body byte
  json_body = 4,
  user_agent = 8,  // plain text when sent
};

// One request as a route's handler sees it, with the inputs its route took.
struct RouteCall {
  const ServiceConfig& cfg;
  Exchange& ex;
  std::string_view path;
  std::string_view query;
  std::string name;  // the path's {name}
  // This field, body and boundary keep their empty values unless the row's inputs ask for them.
  UserAgent user_agent;
  nlohmann::json body;
  std::string boundary;
};

// Takes the route's inputs into the call: the refusal of the first that fails, if one does.
asio::awaitable<std::optional<RouteRefusal>> take_inputs(unsigned inputs, RouteCall& c) {
  const auto& req = c.ex.request;
  // Tested before the JSON body is read, so an offer refused for its peer costs no body read.
  if ((inputs & offer_from_here) && !c.cfg.options.offer_allowed(c.ex.peer, c.ex.local))
    co_return RouteRefusal{RefusalKind::offer_not_local, {}};
  if (inputs & upload_head) {
    const auto content_type = req.find(http::field::content_type);
    // The order decides which refusal is recorded when several apply: without a length it is
    // length_required, even if the content type is missing too.
    if (!c.ex.content_length) co_return RouteRefusal{RefusalKind::length_required, {}};
    // The limit itself is accepted: 10737418240 bytes pass, one byte more does not.
    if (*c.ex.content_length > upload_size_limit) co_return RouteRefusal{RefusalKind::payload_too_large, {}};
    if (content_type == req.end()) co_return RouteRefusal{RefusalKind::missing_header, "content-type"};
    const auto mt = parse_media_type(content_type->value());
    std::optional<std::string> boundary;
    // The boundary is looked up once the media type has parsed; a broken type and an absent
    // boundary give the same refusal.
    if (!mt || !(boundary = mt->param("boundary"))) co_return RouteRefusal{RefusalKind::invalid_header, "content-type"};
    c.boundary = std::move(*boundary);
  }
  // Reading uses up the request's body. No later row serves the same path and method, so a refusal
  // here leaves no other handler wanting it.
  if (inputs & json_body) {
    auto body = co_await read_json_body(c.ex, *c.cfg.json_bodies);
    if (auto* r = std::get_if<RouteRefusal>(&body)) co_return std::move(*r);
    c.body = std::move(std::get<nlohmann::json>(body));
  }
  if (inputs & user_agent) {
    auto ua = optional_user_agent(req);
    if (auto* r = std::get_if<RouteRefusal>(&ua)) co_return std::move(*r);
    c.user_agent = std::move(std::get<UserAgent>(ua));
  }
  co_return std::nullopt;
}

// The JSON handlers from here on await nothing themselves: the state call and the dump run
// straight through on the connection's worker.
asio::awaitable<RouteAnswer> files_get(RouteCall& c) {
  co_return json_reply(api_files_get(*c.cfg.state, c.user_agent).dump());
}
asio::awaitable<RouteAnswer> files_post(RouteCall& c) {
  co_return json_reply(api_files_post(*c.cfg.state, c.body).dump());
}
asio::awaitable<RouteAnswer> files_delete(RouteCall& c) {
  co_return json_reply(api_files_delete(c.name, *c.cfg.state).dump());
}
asio::awaitable<RouteAnswer> uploads_get(RouteCall& c) {
  co_return json_reply(api_uploads_get(*c.cfg.state, c.user_agent).dump());
}
asio::awaitable<RouteAnswer> uploads_delete(RouteCall& c) {
  co_return json_reply(api_uploads_delete(c.name, *c.cfg.state).dump());
}
asio::awaitable<RouteAnswer> uploads_clear(RouteCall& c) {
  co_return json_reply(api_uploads_clear_post(*c.cfg.state).dump());
}
asio::awaitable<RouteAnswer> mode_get(RouteCall& c) {
  co_return json_reply(api_mode_get(*c.cfg.state, c.user_agent).dump());
}
asio::awaitable<RouteAnswer> mode_post(RouteCall& c) {
  co_return json_reply(api_mode_post(*c.cfg.state, c.body).dump());
}
asio::awaitable<RouteAnswer> is_scanned_get(RouteCall& c) {
  co_return json_reply(api_is_scanned_get(*c.cfg.state).dump());
}
asio::awaitable<RouteAnswer> scan_get(RouteCall& c) {
  co_return html_reply(api_scan_get(*c.cfg.state, decode_query(c.query)));
}

asio::awaitable<RouteAnswer> download_get(RouteCall& c) {
  // The name is given away here. Each row gets a RouteCall of its own, so no later row misses it.
  auto download =
      api_download_get(std::move(c.name), c.cfg.state, c.user_agent, *c.cfg.blocking, c.cfg.options.idle_timeout);
  co_return co_await std::move(download);
}

asio::awaitable<RouteAnswer> upload_post(RouteCall& c) {
  // The body is handed over unread, since upload_head looks at the head alone.
  auto upload = api_upload_post(c.cfg.state, c.ex.body, std::move(c.boundary), c.user_agent, *c.cfg.blocking);
  co_return co_await std::move(upload);
}

// The phone page, always as HTML with its charset.
asio::awaitable<RouteAnswer> mobile_get(RouteCall& c) {
  auto serving = serve_static_file(c.cfg.phone_page, c.ex.request, *c.cfg.blocking, c.cfg.options.idle_timeout);
  RouteAnswer a = co_await std::move(serving);
  // serve_static_file picks a type by extension and without a charset, so it is replaced here. Its
  // 304, 412 and 416 replies carry no content type, and the count test keeps them that way.
  if (auto* r = std::get_if<StreamedReply>(&a); r && r->head.count(http::field::content_type))
    r->head.set(http::field::content_type, "text/html; charset=utf-8");
  co_return a;
}

// A file of the pages folder.
asio::awaitable<RouteAnswer> pages_file(RouteCall& c) {
  auto file = pages_file_path(c.cfg.pages_folder, c.path);
  if (!file) co_return RouteRefusal{RefusalKind::not_found, {}};
  // The folder has to become its index.html before the file is opened, because serve_static_file
  // sends regular files and nothing else. The test asks the file system, so it goes to the
  // blocking pool.
  auto testing_folder = index_if_folder(std::move(*file), *c.cfg.blocking);
  std::filesystem::path served = co_await std::move(testing_folder);
  auto serving = serve_static_file(std::move(served), c.ex.request, *c.cfg.blocking, c.cfg.options.idle_timeout);
  co_return co_await std::move(serving);
}

// One row of the table. methods and inputs are bit sets joined with |: offer_from_here | json_body
// is 1 | 4 = 5, and inputs of 0 take nothing before the handler.
struct Route {
  std::string_view path;   // as match_path reads it
  std::uint64_t methods;   // verb_bit of each
  unsigned inputs;         // Input flags
  asio::awaitable<RouteAnswer> (*handler)(RouteCall&);
};

// Tried in this order; the first that serves a request answers it, else the refusal chosen from all.
constexpr Route routes[] = {
    {"api/files", by_get, user_agent, files_get},
    {"api/files", by_post, offer_from_here | json_body, files_post},
    {"api/files/{name}", by_delete, 0, files_delete},
    {"api/uploads", by_get, user_agent, uploads_get},
    {"api/uploads/{name}", by_delete, 0, uploads_delete},
    {"api/uploads/clear", by_post, 0, uploads_clear},
    {"api/mode", by_get, user_agent, mode_get},
    {"api/mode", by_post, json_body, mode_post},
    {"api/is-scanned", by_get, 0, is_scanned_get},
    {"api/download/{name}", by_get, user_agent, download_get},
    {"api/upload", by_post, upload_head | user_agent, upload_post},
    {"api/scan", by_get, 0, scan_get},
    {"mobile", by_get, 0, mobile_get},
    {"*", by_get | by_head, 0, pages_file},
};

}  // namespace

asio::awaitable<RouteAnswer> route_request(const ServiceConfig& cfg, Exchange& ex) {
  const http::verb method = ex.request.method();
  const auto [path, query] = split_target(ex.request.target());
  std::vector<RouteRefusal> refused;
  // A row refuses at most once, so this capacity is enough for the whole walk.
  refused.reserve(std::size(routes));
  for (const Route& route : routes) {
    auto name = match_path(route.path, path);
    if (!name) {
      refused.push_back({RefusalKind::not_found, {}});
      continue;
    }
    // A wrong method does not end the walk. POST api/uploads/clear first matches
    // "api/uploads/{name}" with the name "clear", is refused for its method, and is then served by
    // the next row.
    if (!(route.methods & verb_bit(method))) {
      refused.push_back({RefusalKind::method_not_allowed, {}});
      continue;
    }
    // Built anew for each row, so nothing taken for a row that refused reaches the next one.
    RouteCall call{cfg, ex, path, query, std::move(*name), {}, {}, {}};
    auto taking = take_inputs(route.inputs, call);  // awaited by name: see blocking.h
    if (std::optional<RouteRefusal> refusal = co_await std::move(taking)) {
      // The walk continues even after an input failed: a GET of api/files refused for its user
      // agent is still tried against "*".
      refused.push_back(std::move(*refusal));
      continue;
    }
    auto serving = route.handler(call);
    RouteAnswer answer = co_await std::move(serving);
    if (auto* r = std::get_if<RouteRefusal>(&answer)) {
      refused.push_back(std::move(*r));
      continue;
    }
    co_return answer;
  }
  // Reached when every row has added exactly one refusal, so the list is never empty and is in
  // table order.
  co_return choose_refusal(refused);
}

}  // namespace parcelora
