/*
 * Serves a file from disk, honouring conditional and range requests. serve_static_file opens the
 * file and passes the request's precondition headers, the size and the modification time to
 * plan_static_reply, whose plan of status, offset and length then shapes the head. The planning
 * functions touch no file, so their result rests on the file status that came with the open. The
 * body is either cut from bytes already read or streamed later by a producer.
 */
#include "service/static_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>

#include "service/blocking.h"
#include "service/file_body.h"
#include "service/http_syntax.h"

namespace parcelora {

namespace {

// Takes digits and nothing else, over the whole text. from_chars accepts no sign or blank for an
// unsigned value and reports overflow, so "12x", "-1" and "99999999999999999999" all give none.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One range of "bytes=...": nothing when the header is to be ignored (not bytes, broken, several
// ranges); a plan of 416 when it cannot be satisfied.
std::optional<StaticPlan> plan_range(std::string_view header, std::uint64_t size) {
  header = trim_blanks(header);
  const std::size_t eq = header.find('=');
  if (eq == std::string_view::npos || ascii_lower(trim_blanks(header.substr(0, eq))) != "bytes") return std::nullopt;
  const std::string_view spec = trim_blanks(header.substr(eq + 1));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first_text = trim_blanks(spec.substr(0, dash));
  const std::string_view last_text = trim_blanks(spec.substr(dash + 1));
  const StaticPlan unsatisfiable{416, 0, 0};
  // A suffix counts from the end: "bytes=-500" on 2000 bytes gives offset 1500 and length 500. On
  // 300 bytes it is cut to the whole file, offset 0 and length 300, still as a 206.
  if (first_text.empty()) {
    const auto suffix = parse_decimal(last_text);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    const std::uint64_t n = std::min(*suffix, size);
    return StaticPlan{206, size - n, n};
  }
  const auto first = parse_decimal(first_text);
  if (!first) return std::nullopt;
  // An open end means the last byte. The 0 for an empty file keeps size - 1 from wrapping; the
  // test of first against size below then gives 416.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto l = parse_decimal(last_text);
    // A backwards range such as "5-3" counts as broken, so the header is ignored instead of
    // answered with 416.
    if (!l || *l < *first) return std::nullopt;
    last = std::min(last, *l);
  }
  // On 500 bytes, "bytes=500-" starts past the end and gives 416, while "bytes=100-999" has its
  // end cut to 499 and gives offset 100, length 400.
  if (*first >= size) return unsatisfiable;
  return StaticPlan{206, *first, last - *first + 1};
}

}  // namespace

std::string_view page_content_type(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> table{{
      {"html", "text/html"},        {"htm", "text/html"},          {"css", "text/css"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},    {"json", "application/json"},
      {"map", "application/json"},  {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},          {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},      {"webp", "image/webp"},        {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"txt", "text/plain"},        {"wasm", "application/wasm"},  {"xml", "text/xml"},
      {"webmanifest", "application/manifest+json"},
  }};
  std::string ext = file.extension().string();
  if (ext.empty()) return "application/octet-stream";
  // extension() includes the dot, which is dropped here, so "a.PNG" is looked up as "png". A name
  // ending in a bare dot leaves an empty text and falls through to the default.
  ext = ascii_lower(std::string_view(ext).substr(1));
  for (const auto& [e, type] : table)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::string http_date(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // HTTP dates need these English names, whereas strftime's would follow the process locale. The
  // order matches tm_wday, which counts from Sunday as 0, and tm_mon, which counts from January as
  // 0.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  const std::string s(trim_blanks(text));
  static constexpr const char* formats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                            "%a %b %e %H:%M:%S %Y"};
  for (const char* f : formats) {
    // Cleared for each form, so fields filled by a failed attempt do not carry over.
    std::tm tm{};
    const char* end = ::strptime(s.c_str(), f, &tm);
    // The form has to use up the whole text. timegm reads the fields as UTC, where mktime would
    // apply the local time zone.
    if (end && *end == '\0') return ::timegm(&tm);
  }
  return std::nullopt;
}

// Decides in HTTP's order: If-Match or its date, then If-None-Match or its date, then the range. A
// tag header, when present, silences the date header paired with it, and a date that cannot be
// parsed is treated as absent.
StaticPlan plan_static_reply(const Preconditions& r, std::uint64_t size, std::time_t modified) {
  const StaticPlan whole{200, 0, size};
  if (r.if_match) {
    // Replies here carry no entity tag, so a listed tag cannot match and "*" alone passes.
    if (trim_blanks(*r.if_match) != "*") return {412, 0, 0};
  } else if (r.if_unmodified_since) {
    if (const auto t = parse_http_date(*r.if_unmodified_since); t && modified > *t) return {412, 0, 0};
  }
  if (r.if_none_match) {
    if (trim_blanks(*r.if_none_match) == "*") return {304, 0, 0};
  } else if (r.if_modified_since) {
    // Equal counts as unmodified: a client that sends back the Last-Modified it was given gets
    // 304.
    if (const auto t = parse_http_date(*r.if_modified_since); t && modified <= *t) return {304, 0, 0};
  }
  if (!r.range) return whole;
  if (r.if_range) {
    // A date must be the file's own; an entity tag never matches these files.
    const auto t = parse_http_date(*r.if_range);
    if (!t || *t != modified) return whole;
  }
  // A range header that is to be ignored yields no plan, and the whole file goes out with 200.
  return plan_range(*r.range, size).value_or(whole);
}

asio::awaitable<std::filesystem::path> index_if_folder(std::filesystem::path file, asio::thread_pool& blocking) {
  return run_blocking(blocking, [file = std::move(file)] {
    std::error_code ec;
    // With ec given, a failed test yields false instead of throwing, so a missing path comes back
    // unchanged and the later open reports it.
    return std::filesystem::is_directory(file, ec) ? file / "index.html" : file;
  });
}

asio::awaitable<RouteAnswer> serve_static_file(
    std::filesystem::path file, const http::request<http::buffer_body>& request, asio::thread_pool& blocking,
    IdleTimeout open_limit) {
  auto opening = open_for_sending(file.string(), open_limit);  // awaited by name: see CONVENTIONS.md
  OpenedFile opened = co_await std::move(opening);
  // A name too long for the file system names no file either, and a FIFO or a folder none to send.
  if (opened.error == ENOENT || opened.error == ENOTDIR || opened.error == ENAMETOOLONG ||
      (opened.error == 0 && !S_ISREG(opened.st.st_mode)))
    co_return RouteRefusal{RefusalKind::not_found, {}};
  if (opened.error == EACCES || opened.error == EPERM) co_return RouteRefusal{RefusalKind::file_permission_error, {}};
  if (opened.error != 0) co_return RouteRefusal{RefusalKind::file_open_error, {}};

  const auto header = [&](http::field f) -> std::optional<std::string_view> {
    const auto it = request.find(f);
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value());
  };
  // Filled by position, so this order has to stay that of the members of Preconditions. The views
  // point into the request.
  const Preconditions pre{header(http::field::if_match),      header(http::field::if_unmodified_since),
                          header(http::field::if_none_match), header(http::field::if_modified_since),
                          header(http::field::range),         header(http::field::if_range)};
  const auto size = static_cast<std::uint64_t>(opened.st.st_size);
  const std::time_t modified = opened.st.st_mtim.tv_sec;
  const StaticPlan plan = plan_static_reply(pre, size, modified);

  StreamedReply reply;
  reply.head.version(11);
  reply.head.result(plan.status);
  const std::string last_modified = http_date(modified);
  switch (plan.status) {
    case 304:
      reply.head.set(http::field::last_modified, last_modified);
      co_return reply;
    case 412:
      // The explicit zero tells the client that nothing follows the head; the 416 below does the
      // same and also states the file's size.
      reply.head.set(http::field::content_length, "0");
      co_return reply;
    case 416:
      reply.head.set(http::field::content_range, "bytes */" + std::to_string(size));
      reply.head.set(http::field::content_length, "0");
      co_return reply;
    default:
      break;
  }
  reply.head.set(http::field::content_type, page_content_type(file));
  reply.head.set(http::field::content_length, std::to_string(plan.length));
  reply.head.set(http::field::last_modified, last_modified);
  reply.head.set(http::field::accept_ranges, "bytes");
  // The last position is inclusive: offset 1500 and length 500 of 2000 give "bytes
  // 1500-1999/2000". A 206 plan has a length of at least 1, so the subtraction cannot wrap.
  if (plan.status == 206)
    reply.head.set(http::field::content_range, "bytes " + std::to_string(plan.offset) + "-" +
                                                   std::to_string(plan.offset + plan.length - 1) + "/" +
                                                   std::to_string(size));
  if (plan.length == 0) co_return reply;
  if (opened.whole) {
    reply.bytes = opened.bytes.substr(plan.offset, plan.length);
    co_return reply;
  }
  // The producer runs after this coroutine has returned, so it keeps copies of the handle, offset
  // and length. The pool is held by reference and has to outlive the reply.
  reply.body = [handle = opened.file, offset = plan.offset, length = plan.length, &blocking](BodyWriter& out) {
    return send_file_range(out, handle, offset, length, blocking);
  };
  co_return reply;
}

}  // namespace parcelora
