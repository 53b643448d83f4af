/*
 * Sorts a request by its Origin and preflight fields before it is routed, and formats its log
 * line. The decision falls through a chain of early returns: origin first, then method, then the
 * preflight's requested method and headers, so a later check can rely on the earlier ones. No
 * state is kept between calls.
 */
#include "service/admission.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "service/http_syntax.h"
#include "service/log_forms.h"

namespace parcelora {

namespace {

bool headers_admitted(std::string_view list) {
  static constexpr std::array<std::string_view, 3> admitted{"content-type", "authorization", "user-agent"};
  if (!is_visible_header_text(list)) return false;
  for (;;) {
    const std::size_t comma = list.find(',');
    // Without a comma the count is npos, so substr takes the rest of the list as its last name.
    const std::string lowered = ascii_lower(trim_blanks(list.substr(0, comma)));
    if (std::none_of(admitted.begin(), admitted.end(), [&](std::string_view a) { return a == lowered; }))
      return false;
    if (comma == std::string_view::npos) return true;
    // A trailing comma leaves an empty name for the next round, which matches nothing:
    // "content-type," is refused.
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string own_origin(const boost::asio::ip::address& address, unsigned short port) {
  std::string out = "http://";
  out += address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  // Browsers leave the default port out of Origin, and decide_admission compares whole strings, so
  // ":80" would never match.
  if (port != 80) out += ":" + std::to_string(port);
  return out;
}

AdmissionDecision decide_admission(const AdmissionSettings& settings, const CorsRequest& request) {
  if (!request.origin) return {Admission::same_site, {}};
  const bool origin_ok = *request.origin == settings.window_origin || *request.origin == settings.own_origin;
  if (!origin_ok) return {Admission::refused, "origin not allowed"};
  if (request.method != "OPTIONS") return {Admission::admitted, {}};
  static constexpr std::array<std::string_view, 4> methods{"GET", "POST", "DELETE", "OPTIONS"};
  // An OPTIONS request from an allowed origin must name a method, in this exact case: "post" is
  // refused.
  if (!request.request_method ||
      std::find(methods.begin(), methods.end(), *request.request_method) == methods.end())
    return {Admission::refused, "request-method not allowed"};
  if (request.request_headers && !headers_admitted(*request.request_headers))
    return {Admission::refused, "header not allowed"};
  return {Admission::preflight, {}};
}

std::string request_log_line(std::string_view method, std::string_view path, unsigned status,
                             std::chrono::nanoseconds elapsed, const std::optional<std::string_view>& user_agent) {
  const std::string_view agent = user_agent && is_visible_header_text(*user_agent) ? *user_agent : "unknown";
  std::string line = "[REQ] ";
  line.append(method).append(" ").append(path).append(" - ").append(std::to_string(status)).append(" ");
  line.append(duration_form(elapsed)).append(" - UA: ").append(agent).append("\n");
  return line;
}

}  // namespace parcelora
