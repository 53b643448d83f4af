// Cross-origin admission, the service's own origin, the request log line and the offer peer rule.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "service/admission.h"
#include "service/peer_check.h"

namespace parcelora {
namespace {

using boost::asio::ip::make_address;

// Browsers leave the default port 80 out of an http origin and put an IPv6 address in brackets.
// The result must have the same form, because admission compares origins as plain text.
TEST(OwnOrigin, BrowserForm) {
  EXPECT_EQ(own_origin(make_address("192.168.1.5"), 8080), "http://192.168.1.5:8080");
  EXPECT_EQ(own_origin(make_address("192.168.1.5"), 80), "http://192.168.1.5");
  EXPECT_EQ(own_origin(make_address("fe80::1"), 8080), "http://[fe80::1]:8080");
}

TEST(Admission, Table) {
  // The two origins that may be admitted: the first is a fixed text, the second has the form that
  // own_origin builds.
  const AdmissionSettings s{"parcelora://localhost", "http://192.168.1.5:8080"};
  using O = std::optional<std::string_view>;
  struct Case {
    // The fields are the method, the origin, the requested method and the requested headers; {}
    // means that the header is absent. Without an origin even OPTIONS is same_site. With one, the
    // text must match exactly, so another port or a final slash is refused.
    CorsRequest request;
    // An OPTIONS request with a known origin is judged by what it asks for. PUT is admitted as a
    // plain request but refused as a requested method, and "post" in lower case is refused too.
    // Header names are compared without regard to case or surrounding blanks and tabs, while an
    // empty item in the list, as after a final comma, refuses the whole request.
    Admission kind;
    std::string detail;
  } cases[] = {
      {{"GET", {}, {}, {}}, Admission::same_site, ""},
      {{"OPTIONS", {}, {}, {}}, Admission::same_site, ""},
      {{"GET", O("parcelora://localhost"), {}, {}}, Admission::admitted, ""},
      {{"PUT", O("http://192.168.1.5:8080"), {}, {}}, Admission::admitted, ""},
      {{"GET", O("http://192.168.1.5:8081"), {}, {}}, Admission::refused, "origin not allowed"},
      {{"GET", O("null"), {}, {}}, Admission::refused, "origin not allowed"},
      {{"GET", O("http://192.168.1.5:8080/"), {}, {}}, Admission::refused, "origin not allowed"},
      {{"OPTIONS", O("parcelora://localhost"), O("POST"), O("content-type")}, Admission::preflight, ""},
      {{"OPTIONS", O("parcelora://localhost"), O("DELETE"), {}}, Admission::preflight, ""},
      {{"OPTIONS", O("parcelora://localhost"), O("GET"), O(" Content-Type ,\tUSER-AGENT,authorization")},
       Admission::preflight, ""},
      {{"OPTIONS", O("http://evil"), O("GET"), {}}, Admission::refused, "origin not allowed"},
      {{"OPTIONS", O("parcelora://localhost"), {}, {}}, Admission::refused, "request-method not allowed"},
      {{"OPTIONS", O("parcelora://localhost"), O("PUT"), {}}, Admission::refused, "request-method not allowed"},
      {{"OPTIONS", O("parcelora://localhost"), O("post"), {}}, Admission::refused, "request-method not allowed"},
      {{"OPTIONS", O("parcelora://localhost"), O("POST"), O("x-custom")}, Admission::refused, "header not allowed"},
      {{"OPTIONS", O("parcelora://localhost"), O("POST"), O("content-type,,user-agent")}, Admission::refused,
       "header not allowed"},
      {{"OPTIONS", O("parcelora://localhost"), O("POST"), O("content-type,")}, Admission::refused,
       "header not allowed"},
  };
  for (const auto& c : cases) {
    const auto d = decide_admission(s, c.request);
    EXPECT_EQ(d.kind, c.kind) << c.request.method << " " << c.request.origin.value_or("-");
    EXPECT_EQ(d.detail, c.detail);
  }
}

TEST(Admission, PortEightyWrittenOutIsNotTheOwnOrigin) {
  const AdmissionSettings s{"parcelora://localhost", own_origin(make_address("10.0.0.2"), 80)};
  EXPECT_EQ(decide_admission(s, {"GET", "http://10.0.0.2:80", {}, {}}).kind, Admission::refused);
  EXPECT_EQ(decide_admission(s, {"GET", "http://10.0.0.2", {}, {}}).kind, Admission::admitted);
}

TEST(RequestLogLine, FieldsAndUnknownAgent) {
  using namespace std::chrono;
  EXPECT_EQ(request_log_line("GET", "/api/mode", 200, microseconds(1500), std::nullopt),
            "[REQ] GET /api/mode - 200 1.5ms - UA: unknown\n");
  EXPECT_EQ(request_log_line("POST", "/api/upload", 413, seconds(2) + milliseconds(3), "curl/8"),
            "[REQ] POST /api/upload - 413 2.003s - UA: curl/8\n");
  // The agent here is present but holds bytes outside ASCII, and it is logged as unknown just like
  // a missing one.
  EXPECT_EQ(request_log_line("GET", "/", 404, nanoseconds(750), "caf\xC3\xA9"),
            "[REQ] GET / - 404 750ns - UA: unknown\n");
}

TEST(IsLocalPeer, Table) {
  struct Case {
    const char* peer;
    const char* local;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "192.168.1.5", true},
      {"::1", "::1", true},
      {"192.168.1.5", "192.168.1.5", true},
      {"::ffff:192.168.1.5", "192.168.1.5", true},
      {"::ffff:127.0.0.1", "::ffff:192.168.1.5", true},
      {"192.168.1.7", "192.168.1.5", false},
      {"10.0.0.9", "127.0.0.1", false},
      {"fe80::2", "fe80::1", false},
      {"0.0.0.0", "0.0.0.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_local_peer(make_address(c.peer), make_address(c.local)), c.allowed) << c.peer << " " << c.local;
}

}  // namespace
}  // namespace parcelora
