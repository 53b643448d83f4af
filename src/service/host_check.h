#pragma once
// Which hosts a request may name. Phones and the window reach the service by its address; a page
// elsewhere that points a DNS name of its own at that address (DNS rebinding) would otherwise read
// the service as if it were that page's own site.
#include <optional>
#include <string_view>
#include <vector>

#include "service/refusal.h"

namespace parcelora {

// The refusal for the Host header fields of a request of this HTTP version (10, 11), or none when
// they are admitted: one Host that is an IPv4 or IPv6 literal or "localhost", each with or without a
// port. HTTP/1.1 must send one (RFC 9112 3.2); HTTP/1.0 may send none.
std::optional<RouteRefusal> host_refusal(unsigned version, const std::vector<std::string_view>& hosts);

}  // namespace parcelora
