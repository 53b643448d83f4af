// Which Host header fields a request may carry.
#include <gtest/gtest.h>

#include "service/host_check.h"

namespace parcelora {
namespace {

TEST(HostRefusal, Table) {
  // An empty optional means that the request may go on.
  const std::optional<RouteRefusal> admitted;
  const std::optional<RouteRefusal> name = RouteRefusal{RefusalKind::host_not_address, {}};
  // Both header refusals carry the field's name in lower case; the equality check below compares
  // it along with the kind.
  const std::optional<RouteRefusal> invalid = RouteRefusal{RefusalKind::invalid_header, "host"};
  const std::optional<RouteRefusal> missing = RouteRefusal{RefusalKind::missing_header, "host"};
  struct Case {
    unsigned version;
    std::vector<std::string_view> hosts;
    std::optional<RouteRefusal> refusal;
  };
  // Form is judged apart from meaning. A field that does not parse as a host, or a second field
  // even if identical to the first, is an invalid header; a well-formed name other than localhost
  // is host_not_address. Localhost matches in any case, but not with a trailing dot or
  // percent-encoded. An empty field is not a missing one: it is invalid, while no field at all is
  // refused for HTTP/1.1 and admitted for 1.0.
  const Case cases[] = {
      {11, {"192.168.1.20:8080"}, admitted},
      {11, {"192.168.1.20"}, admitted},
      {11, {"127.0.0.1:0"}, admitted},
      {11, {"[::1]:8080"}, admitted},
      {11, {"[fe80::1]"}, admitted},
      {11, {"[::ffff:192.168.1.20]:80"}, admitted},
      {11, {"localhost"}, admitted},
      {11, {"LocalHost:8080"}, admitted},
      {10, {"localhost:8080"}, admitted},
      {11, {"attacker.example"}, name},
      {11, {"attacker.example:8080"}, name},
      {10, {"attacker.example"}, name},
      {11, {"localhost.attacker.example"}, name},
      {11, {"localhost."}, name},
      {11, {"192.168.1.20.attacker.example"}, invalid},  // the URL parser takes it for a broken address
      {11, {"127.1"}, name},       // a browser would have written 127.0.0.1
      {11, {"0x7f.0.0.1"}, name},  // nor is this an address literal
      {11, {"x"}, name},
      {11, {"%6Cocalhost"}, name},
      {11, {"user@192.168.1.20"}, invalid},
      {11, {"[::1"}, invalid},
      {11, {"::1"}, invalid},
      {11, {"[v1.x]"}, invalid},
      {11, {"a b"}, invalid},
      {11, {""}, invalid},
      {11, {"127.0.0.1", "127.0.0.1"}, invalid},
      {11, {"127.0.0.1", "attacker.example"}, invalid},
      {11, {}, missing},
      {10, {}, admitted},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The brackets keep an empty list, shown as nothing, apart from one empty field, shown as [].
    for (auto h : c.hosts) shown += "[" + std::string(h) + "]";
    EXPECT_EQ(host_refusal(c.version, c.hosts), c.refusal) << "HTTP/" << c.version << " " << shown;
  }
}

}  // namespace
}  // namespace parcelora
