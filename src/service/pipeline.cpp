/*
 * Takes one request from its headers to a finished reply. The Host values are judged first, then
 * the cross-origin admission, and only a request that passes both reaches the routes. Each outcome
 * fills the same reply variable, so the single log write at the end covers refusals and preflights
 * as well as served requests. An exception that leaves the coroutine skips both the reply and the
 * log line.
 */
#include "service/pipeline.h"

#include <chrono>
#include <exception>

#include <boost/system/system_error.hpp>

#include "service/host_check.h"
#include "service/log.h"
#include "service/http_syntax.h"
#include "service/routes.h"

namespace parcelora {

namespace {

// An absent header gives nullopt and an empty one an empty view, so callers can tell them apart.
// The view points into the request and must not outlive it.
std::optional<std::string_view> header_value(const http::request<http::buffer_body>& req, http::field f) {
  const auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value());
}

Response preflight_reply(std::string_view origin) {
  Response res{http::status::ok, 11};
  res.set(http::field::access_control_allow_origin, origin);
  res.set(http::field::access_control_allow_headers, preflight_allow_headers);
  res.set(http::field::access_control_allow_methods, preflight_allow_methods);
  res.set(http::field::access_control_max_age, preflight_max_age);
  res.prepare_payload();
  return res;
}

Response internal_error_reply() {
  return text_reply(http::status::internal_server_error, "text/plain; charset=utf-8", "Internal Server Error");
}

}  // namespace

asio::awaitable<Reply> handle_request(const ServiceConfig& config, Exchange& ex) {
  const auto started = std::chrono::steady_clock::now();
  const auto& req = ex.request;
  const CorsRequest cors{req.method_string(), header_value(req, http::field::origin),
                         header_value(req, http::field::access_control_request_method),
                         header_value(req, http::field::access_control_request_headers)};
  // A request may repeat the Host header, so every value is collected and host_refusal judges them
  // together.
  std::vector<std::string_view> hosts;
  for (auto [it, end] = req.equal_range(http::field::host); it != end; ++it) hosts.push_back(it->value());

  Reply reply;
  if (const auto misdirected = host_refusal(req.version(), hosts)) {
    reply = refusal_reply(*misdirected);
  } else {
    const AdmissionDecision decision = decide_admission(config.admission, cors);
    switch (decision.kind) {
      case Admission::preflight:
        // Dereferencing the origin here relies on decide_admission answering preflight only when
        // the request carries one.
        reply = preflight_reply(*cors.origin);
        break;
      case Admission::refused:
        reply = refusal_reply({RefusalKind::cors_forbidden, decision.detail});
        break;
      case Admission::same_site:
      case Admission::admitted: {
        RouteAnswer answer;
        try {
          answer = co_await route_request(config, ex);
        } catch (const boost::system::system_error&) {
          // This handler must come before the std::exception one, which would also catch
          // system_error, as its base class, and turn it into a 500 reply.
          throw;  // the connection failed: nobody to answer
        } catch (const std::exception&) {
          // A fault of the service itself: the client is told, as for a refusal, instead of being
          // left with a closed connection.
          reply = internal_error_reply();
          // Leaves the switch, not the function, so the 500 is logged too.
          break;
        }
        // Read before the answer is moved into to_reply, which may leave it unusable.
        const bool served = !std::holds_alternative<RouteRefusal>(answer);
        reply = to_reply(std::move(answer));
        // Only a served answer to an admitted request names the origin; route refusals and
        // same-site answers go out without the header.
        if (served && decision.kind == Admission::admitted)
          head_of(reply).set(http::field::access_control_allow_origin, *cors.origin);
        break;
      }
    }
  }
  const auto [path, query] = split_target(req.target());
  // The path is logged without its query, and the time runs until the reply is built, not until it
  // is sent.
  log_write(request_log_line(req.method_string(), path, head_of(reply).result_int(), std::chrono::steady_clock::now() - started,
                             header_value(req, http::field::user_agent)));
  co_return reply;
}

}  // namespace parcelora
