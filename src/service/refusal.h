#pragma once
// How a route, or the cross-origin admission, declines a request, and which refusal the client gets
// when no route serves it.
#include <string>
#include <vector>

namespace parcelora {

enum class RefusalKind {
  not_found,
  method_not_allowed,
  invalid_header,
  missing_header,
  length_required,
  payload_too_large,
  unsupported_media_type,
  body_read_error,
  body_deserialize_error,
  file_permission_error,
  file_open_error,
  cors_forbidden,
  offer_not_local,  // POST /api/files from another device
  host_not_address,  // a Host that is a DNS name (host_check.h)
};

struct RouteRefusal {
  RefusalKind kind = RefusalKind::not_found;
  // The header name (invalid_header, missing_header), the failure description (body_read_error,
  // body_deserialize_error) or the admission's detail (cors_forbidden).
  std::string detail;

  bool operator==(const RouteRefusal&) const = default;
};

unsigned refusal_status(RefusalKind kind);
// The plain-text body; empty for not_found, which is sent without body and without content type.
std::string refusal_text(const RouteRefusal& refusal);

// The refusal sent when every route refused, given in the order the routes were tried.
RouteRefusal choose_refusal(const std::vector<RouteRefusal>& refusals);

}  // namespace parcelora
