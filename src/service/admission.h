#pragma once
// Cross-origin admission (decided before routing) and the request log line.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace parcelora {

struct AdmissionSettings {
  std::string window_origin;  // the window's own pages
  std::string own_origin;     // the service itself, as the phone page carries it
};

// "http://" + address (IPv6 in brackets) + ":" + port, the port left out when it is 80.
std::string own_origin(const boost::asio::ip::address& address, unsigned short port);

enum class Admission {
  same_site,  // no Origin header: routed, reply unchanged
  preflight,  // answered by the admission itself
  admitted,   // routed; a served reply carries access-control-allow-origin
  refused,    // cors_forbidden with the detail
};

struct AdmissionDecision {
  Admission kind = Admission::same_site;
  std::string detail;  // for refused
};

struct CorsRequest {
  std::string_view method;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> request_method;   // access-control-request-method
  std::optional<std::string_view> request_headers;  // access-control-request-headers
};

AdmissionDecision decide_admission(const AdmissionSettings& settings, const CorsRequest& request);

inline constexpr std::string_view preflight_allow_headers = "authorization,content-type,user-agent";
inline constexpr std::string_view preflight_allow_methods = "GET,POST,DELETE,OPTIONS";
inline constexpr std::string_view preflight_max_age = "3600";

// "[REQ] METHOD PATH - STATUS ELAPSED - UA: AGENT\n"; the agent "unknown" when absent or not plain text.
std::string request_log_line(std::string_view method, std::string_view path, unsigned status,
                             std::chrono::nanoseconds elapsed, const std::optional<std::string_view>& user_agent);

}  // namespace parcelora
