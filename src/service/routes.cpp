#include "service/routes.h"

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
  if (it == req.end()) return UserAgent{};
  const std::string_view value = it->value();
  if (!is_visible_header_text(value)) return RouteRefusal{RefusalKind::invalid_header, "user-agent"};
  return UserAgent{std::string(value)};
}

Response html_reply(std::string body) {
  return text_reply(http::status::ok, "text/html; charset=utf-8", std::move(body));
}

// Matches /api/<collection>/<name> with its end.
std::optional<std::string> named_path(std::string_view path, std::string_view collection) {
  PathCursor c(path);
  if (!c.literal("api") || !c.literal(collection)) return std::nullopt;
  auto name = c.name();
  if (!name || !c.at_end()) return std::nullopt;
  return name;
}

RouteAnswer to_answer(std::variant<StreamedReply, RouteRefusal>&& v) {
  if (auto* r = std::get_if<StreamedReply>(&v)) return std::move(*r);
  return std::get<RouteRefusal>(v);
}

}  // namespace

asio::awaitable<RouteAnswer> route_request(const ServiceConfig& cfg, Exchange& ex) {
  const http::verb method = ex.request.method();
  const auto [path, query] = split_target(ex.request.target());
  ServerState& state = *cfg.state;
  std::vector<RouteRefusal> refused;
  refused.reserve(14);
  const RouteRefusal not_found{RefusalKind::not_found, {}};
  const RouteRefusal wrong_method{RefusalKind::method_not_allowed, {}};

  // Routes with a path and a method and nothing after: the refusal they leave, or none when they pass.
  const auto gate = [&](bool path_ok, http::verb want) {
    if (!path_ok) refused.push_back(not_found);
    else if (method != want) refused.push_back(wrong_method);
    else return true;
    return false;
  };
  const auto with_user_agent = [&](auto&& serve) -> std::optional<RouteAnswer> {
    auto ua = optional_user_agent(ex.request);
    if (auto* r = std::get_if<RouteRefusal>(&ua)) {
      refused.push_back(*r);
      return std::nullopt;
    }
    return serve(std::get<UserAgent>(ua));
  };

  // 1. GET /api/files
  if (gate(literal_path(path, {"api", "files"}), http::verb::get)) {
    if (auto a = with_user_agent([&](const UserAgent& ua) -> RouteAnswer {
          return json_reply(api_files_get(state, ua).dump());
        }))
      co_return std::move(*a);
  }
  // 2. POST /api/files, offered only from this computer
  if (gate(literal_path(path, {"api", "files"}), http::verb::post)) {
    if (!cfg.options.offer_allowed(ex.peer, ex.local)) {
      refused.push_back({RefusalKind::offer_not_local, {}});
    } else {
      auto body = co_await read_json_body(ex, *cfg.json_bodies);
      if (auto* j = std::get_if<nlohmann::json>(&body)) co_return json_reply(api_files_post(state, *j).dump());
      refused.push_back(std::get<RouteRefusal>(body));
    }
  }
  // 3. DELETE /api/files/<name>
  if (auto name = named_path(path, "files"); gate(name.has_value(), http::verb::delete_))
    co_return json_reply(api_files_delete(*name, state).dump());
  // 4. GET /api/uploads
  if (gate(literal_path(path, {"api", "uploads"}), http::verb::get)) {
    if (auto a = with_user_agent([&](const UserAgent& ua) -> RouteAnswer {
          return json_reply(api_uploads_get(state, ua).dump());
        }))
      co_return std::move(*a);
  }
  // 5. DELETE /api/uploads/<name>
  if (auto name = named_path(path, "uploads"); gate(name.has_value(), http::verb::delete_))
    co_return json_reply(api_uploads_delete(*name, state).dump());
  // 6. POST /api/uploads/clear
  if (gate(literal_path(path, {"api", "uploads", "clear"}), http::verb::post))
    co_return json_reply(api_uploads_clear_post(state).dump());
  // 7. GET /api/mode
  if (gate(literal_path(path, {"api", "mode"}), http::verb::get)) {
    if (auto a = with_user_agent([&](const UserAgent& ua) -> RouteAnswer {
          return json_reply(api_mode_get(state, ua).dump());
        }))
      co_return std::move(*a);
  }
  // 8. POST /api/mode
  if (gate(literal_path(path, {"api", "mode"}), http::verb::post)) {
    auto body = co_await read_json_body(ex, *cfg.json_bodies);
    if (auto* j = std::get_if<nlohmann::json>(&body)) co_return json_reply(api_mode_post(state, *j).dump());
    refused.push_back(std::get<RouteRefusal>(body));
  }
  // 9. GET /api/is-scanned
  if (gate(literal_path(path, {"api", "is-scanned"}), http::verb::get))
    co_return json_reply(api_is_scanned_get(state).dump());
  // 10. GET /api/download/<name>
  if (auto name = named_path(path, "download"); gate(name.has_value(), http::verb::get)) {
    auto ua = optional_user_agent(ex.request);
    if (auto* r = std::get_if<RouteRefusal>(&ua)) {
      refused.push_back(*r);
    } else {
      auto download = api_download_get(std::move(*name), cfg.state, std::get<UserAgent>(ua), *cfg.blocking,
                                       cfg.options.idle_timeout);
      RouteAnswer a = to_answer(co_await std::move(download));
      if (!std::holds_alternative<RouteRefusal>(a)) co_return a;
      refused.push_back(std::get<RouteRefusal>(a));
    }
  }
  // 11. POST /api/upload: length and boundary are tested before any body byte is read.
  if (gate(literal_path(path, {"api", "upload"}), http::verb::post)) {
    const auto content_type = ex.request.find(http::field::content_type);
    std::optional<std::string> boundary;
    if (!ex.content_length) {
      refused.push_back({RefusalKind::length_required, {}});
    } else if (*ex.content_length > upload_size_limit) {
      refused.push_back({RefusalKind::payload_too_large, {}});
    } else if (content_type == ex.request.end()) {
      refused.push_back({RefusalKind::missing_header, "content-type"});
    } else if (const auto mt = parse_media_type(content_type->value()); !mt || !(boundary = mt->param("boundary"))) {
      refused.push_back({RefusalKind::invalid_header, "content-type"});
    } else if (auto ua = optional_user_agent(ex.request); auto* r = std::get_if<RouteRefusal>(&ua)) {
      refused.push_back(*r);
    } else {
      auto upload = api_upload_post(cfg.state, ex.body, std::move(*boundary), std::get<UserAgent>(ua), *cfg.blocking);
      auto done = co_await std::move(upload);
      if (auto* j = std::get_if<nlohmann::json>(&done)) co_return json_reply(j->dump());
      refused.push_back(std::get<RouteRefusal>(done));
    }
  }
  // 12. GET /api/scan
  if (gate(literal_path(path, {"api", "scan"}), http::verb::get))
    co_return html_reply(api_scan_get(state, decode_query(query)));
  // 13. GET /mobile: the phone page, always as HTML with its charset
  if (gate(literal_path(path, {"mobile"}), http::verb::get)) {
    auto serving = serve_static_file(cfg.phone_page, ex.request, *cfg.blocking, cfg.options.idle_timeout);
    RouteAnswer a = to_answer(co_await std::move(serving));
    if (auto* r = std::get_if<StreamedReply>(&a)) {
      if (r->head.count(http::field::content_type)) r->head.set(http::field::content_type, "text/html; charset=utf-8");
      co_return a;
    }
    refused.push_back(std::get<RouteRefusal>(a));
  }
  // 14. GET or HEAD of a file of the pages folder
  if (method != http::verb::get && method != http::verb::head) {
    refused.push_back(wrong_method);
  } else if (auto file = pages_file_path(cfg.pages_folder, path); !file) {
    refused.push_back(not_found);
  } else {
    auto testing_folder = index_if_folder(std::move(*file), *cfg.blocking);
    std::filesystem::path served = co_await std::move(testing_folder);
    auto serving = serve_static_file(std::move(served), ex.request, *cfg.blocking, cfg.options.idle_timeout);
    RouteAnswer a = to_answer(co_await std::move(serving));
    if (!std::holds_alternative<RouteRefusal>(a)) co_return a;
    refused.push_back(std::get<RouteRefusal>(a));
  }
  co_return choose_refusal(refused);
}

}  // namespace parcelora
