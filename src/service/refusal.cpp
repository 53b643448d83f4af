/*
 * Maps each kind of refusal to a status and a body text, and picks the one refusal to send when
 * several routes have turned a request down. The choice ranks refusals by the same status table
 * that the client sees, so changing a status there can also change which refusal wins.
 */
#include "service/refusal.h"

namespace parcelora {

unsigned refusal_status(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::not_found: return 404;
    case RefusalKind::method_not_allowed: return 405;
    case RefusalKind::invalid_header:
    case RefusalKind::missing_header:
    case RefusalKind::body_read_error:
    case RefusalKind::body_deserialize_error: return 400;
    case RefusalKind::length_required: return 411;
    case RefusalKind::payload_too_large: return 413;
    case RefusalKind::unsupported_media_type: return 415;
    case RefusalKind::file_permission_error:
    case RefusalKind::cors_forbidden:
    case RefusalKind::offer_not_local: return 403;
    case RefusalKind::file_open_error: return 500;
    case RefusalKind::host_not_address: return 421;
  }
  // Reached only by a value that no case names; it counts as a server error.
  return 500;
}

std::string refusal_text(const RouteRefusal& r) {
  switch (r.kind) {
    // An unmatched path has an empty text, just as an unnamed kind does below.
    case RefusalKind::not_found: return {};
    case RefusalKind::method_not_allowed: return "HTTP method not allowed";
    case RefusalKind::invalid_header: return "Invalid request header \"" + r.detail + "\"";
    case RefusalKind::missing_header: return "Missing request header \"" + r.detail + "\"";
    case RefusalKind::length_required: return "A content-length header is required";
    case RefusalKind::payload_too_large: return "The request payload is too large";
    case RefusalKind::unsupported_media_type: return "The request's content-type is not supported";
    case RefusalKind::body_read_error: return "Request body read error: " + r.detail;
    case RefusalKind::body_deserialize_error: return "Request body deserialize error: " + r.detail;
    case RefusalKind::file_permission_error: return "file perimission error";
    case RefusalKind::file_open_error: return "file open error";
    case RefusalKind::cors_forbidden: return "CORS request forbidden: " + r.detail;
    case RefusalKind::offer_not_local: return "Files can be offered only from this computer";
    case RefusalKind::host_not_address: return "The host must be an IP address or localhost";
  }
  return {};
}

// The highest status wins, except that 404 and 405 are only fallbacks: a 405 beside a 400 gives
// the 400, though its number is lower. A 403 followed by a 415 and a 413 gives the 415. An empty
// list gives not_found.
RouteRefusal choose_refusal(const std::vector<RouteRefusal>& refusals) {
  bool any_method = false;
  // Points into the caller's list and is copied on return, so the detail of the winning refusal is
  // kept.
  const RouteRefusal* best = nullptr;
  for (const RouteRefusal& r : refusals) {
    if (r.kind == RefusalKind::not_found) continue;
    if (r.kind == RefusalKind::method_not_allowed) {
      any_method = true;
      continue;
    }
    // Of equal statuses the later route wins, hence >=.
    if (!best || refusal_status(r.kind) >= refusal_status(best->kind)) best = &r;
  }
  if (best) return *best;
  // Some route matched all but the method, which tells the client more than a 404.
  if (any_method) return {RefusalKind::method_not_allowed, {}};
  return {RefusalKind::not_found, {}};
}

}  // namespace parcelora
