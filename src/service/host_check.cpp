#include "service/host_check.h"

#include <boost/url/parse.hpp>

#include "service/http_syntax.h"

namespace parcelora {

std::optional<RouteRefusal> host_refusal(unsigned version, const std::vector<std::string_view>& hosts) {
  if (hosts.empty()) {
    if (version < 11) return std::nullopt;
    return RouteRefusal{RefusalKind::missing_header, "host"};
  }
  const RouteRefusal invalid{RefusalKind::invalid_header, "host"};
  if (hosts.size() > 1) return invalid;
  // A Host is uri-host [":" port]: an authority without user information.
  const auto authority = boost::urls::parse_authority(hosts.front());
  if (!authority || authority->has_userinfo() || authority->encoded_host().empty()) return invalid;
  switch (authority->host_type()) {
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6: return std::nullopt;
    case boost::urls::host_type::name:
      if (ascii_lower(authority->encoded_host()) == "localhost") return std::nullopt;
      return RouteRefusal{RefusalKind::host_not_address, {}};
    default: return invalid;
  }
}

}  // namespace parcelora
