#include "service/mode_routes.h"

#include <algorithm>

#include "service/log.h"
#include "service/log_forms.h"
#include "service/user_agent.h"

namespace parcelora {

using nlohmann::json;

namespace {

// The comparison is strict: a phone heard from 7.9 s ago is still connected, one at exactly 8 s is
// not.
constexpr std::chrono::seconds scan_timeout{8};

// The "mode" member when it is a string; anything else counts as "send".
std::string requested_mode(const json& body) {
  if (body.is_object()) {
    auto it = body.find("mode");
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return "send";
}

}  // namespace

json api_mode_get(ServerState& state, const std::optional<std::string>& user_agent) {
  if (is_mobile_user_agent(user_agent)) {
    note_phone_contact(state);
    log_write("[DEBUG] api_mode_get - Mobile request, updated last_mobile_request, UA: " + debug_form(user_agent) +
              "\n");
  } else {
    log_write("[DEBUG] api_mode_get - PC request, UA: " + debug_form(user_agent) + "\n");
  }
  std::string mode = state.mode.get();
  const Millis timestamp = state.mode_timestamp.get();
  return json{{"mode", std::move(mode)}, {"timestamp", timestamp}};
}

// A body without a string "mode", such as {} or {"mode": 5}, is accepted as a change to "send";
// only a string other than the two modes is refused, and then neither mode nor stamp changes.
json api_mode_post(ServerState& state, const json& body) {
  std::string mode = requested_mode(body);
  if (mode != "send" && mode != "receive") return json{{"message", "Invalid mode"}, {"success", false}};
  state.mode.set(mode);
  // Stamped on every accepted change, also to the same mode: phones follow the stamp.
  state.mode_timestamp.set(now_millis());
  return json{{"mode", std::move(mode)}, {"success", true}};
}

json api_is_scanned_get(ServerState& state) {
  const MonotonicInstant last_contact = state.last_mobile_request.get();
  const bool scanned = state.is_scanned.get();
  const std::string mode = state.mode.get();

  // Clamped at zero, so a contact stamped later than this clock reading counts as just made.
  const auto elapsed = std::max(std::chrono::nanoseconds::zero(), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                      state.monotonic_now() - last_contact));
  const bool still_connected = elapsed < scan_timeout;
  log_write(std::string("[DEBUG] api_is_scanned_get - is_scanned: ") + (scanned ? "true" : "false") +
            ", elapsed: " + duration_form(elapsed) + ", is_still_connected: " + (still_connected ? "true" : "false") +
            ", mode: " + mode + "\n");

  bool answer = scanned;
  // Asking has a side effect here: with a contact 9 s old and the flag set, the flag is cleared
  // and the answer is false. Later calls find it already cleared, so the timeout is logged once
  // per scan; the mode stays as it was.
  if (!still_connected && scanned) {
    state.is_scanned.set(false);
    log_write("[DEBUG] api_is_scanned_get - TIMEOUT! is_scanned set to false\n");
    answer = false;
  }
  return json{{"mode", mode}, {"scanned", answer}};
}

std::string api_scan_get(ServerState& state, const QueryMap& query) {
  auto it = query.find("mode");
  const std::string requested = it != query.end() ? it->second : "send";
  // Unlike api_mode_post, this refuses nothing: a missing mode becomes "send" and an unknown one
  // such as "abc" becomes "receive". So scan_page gets one of two fixed words, while the log shows
  // the text as requested.
  const std::string mode = requested == "send" ? "send" : "receive";
  state.mode.set(mode);
  note_phone_contact(state);
  log_write("[DEBUG] api_scan_get called, mode: " + debug_text(requested) + ", is_scanned set to true\n");
  return scan_page(mode);
}

// The mode goes unescaped into an attribute, a link and a quoted script string, so callers must
// pass a plain word. Refresh, script and link all lead to the same target, so the page still works
// where scripts or refreshes are blocked.
std::string scan_page(const std::string& mode) {
  const std::string target = "/mobile?mode=" + mode;
  std::string page;
  page += "<!DOCTYPE html>\n";
  page += "<html lang=\"zh-CN\">\n";
  page += "<head>\n";
  page += "<meta charset=\"UTF-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  page += "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\">\n";
  page += "<title>连接中...</title>\n";
  page += "<style>\n";
  page +=
      "  body { font-family: -apple-system, BlinkMacSystemFont, sans-serif; display: flex; justify-content: center; "
      "align-items: center; min-height: 100vh; margin: 0; background: #0f172a; color: #fff; }\n";
  page += "  .box { text-align: center; }\n";
  page +=
      "  .spinner { width: 40px; height: 40px; border: 3px solid rgba(255,255,255,0.1); border-top-color: #6366f1; "
      "border-radius: 50%; animation: spin 0.8s linear infinite; margin: 0 auto 16px; }\n";
  page += "  @keyframes spin { to { transform: rotate(360deg); } }\n";
  page += "  a { color: #818cf8; }\n";
  page += "</style>\n";
  page += "</head>\n";
  page += "<body>\n";
  page += "<div class=\"box\">\n";
  page += "  <div class=\"spinner\"></div>\n";
  page += "  <p>正在连接...</p>\n";
  page += "  <p style=\"font-size:13px;opacity:0.6;\">如未自动跳转，请<a href=\"" + target + "\">点击此处</a></p>\n";
  page += "</div>\n";
  page += "<script>location.replace('" + target + "');</script>\n";
  page += "</body>\n";
  page += "</html>";
  return page;
}

}  // namespace parcelora
