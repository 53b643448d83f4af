#include "service/http_syntax.h"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>

#include "service/log_forms.h"

namespace parcelora {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

bool is_tchar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void skip_ows(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

std::string_view take_token(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && is_tchar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

}  // namespace

PathCursor::PathCursor(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    valid_ = false;
    return;
  }
  rest_ = path.substr(1);
}

std::string_view PathCursor::next() const { return rest_.substr(0, rest_.find('/')); }

void PathCursor::consume(std::size_t length) {
  rest_.remove_prefix(length);
  if (!rest_.empty() && rest_.front() == '/') rest_.remove_prefix(1);
}

bool PathCursor::literal(std::string_view segment) {
  if (!valid_ || rest_.empty() || next() != segment) return false;
  consume(segment.size());
  return true;
}

std::optional<std::string> PathCursor::name() {
  if (!valid_) return std::nullopt;
  const std::string_view seg = next();
  if (seg.empty()) return std::nullopt;
  std::string decoded = percent_decode(seg);
  if (!is_valid_utf8(decoded)) return std::nullopt;
  consume(seg.size());
  return decoded;
}

bool literal_path(std::string_view path, std::initializer_list<std::string_view> segments) {
  PathCursor c(path);
  for (std::string_view s : segments)
    if (!c.literal(s)) return false;
  return c.at_end();
}

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  // The absolute form ("http://host/path?q") names the same path as the origin form.
  if (!target.starts_with('/')) {
    if (const auto url = boost::urls::parse_absolute_uri(target); url.has_value()) {
      const std::string_view path = url->encoded_path();
      return {path.empty() ? std::string_view("/") : path, url->encoded_query()};
    }
  }
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::string percent_decode(std::string_view text) { return decode(text, false); }

bool is_valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

std::map<std::string, std::string> decode_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string key = lossy_utf8(decode(pair.substr(0, eq), true));
    std::string value = eq == std::string_view::npos ? std::string{} : lossy_utf8(decode(pair.substr(eq + 1), true));
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

std::optional<std::string> MediaType::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<MediaType> parse_media_type(std::string_view s) {
  skip_ows(s);
  MediaType mt;
  const std::string_view type = take_token(s);
  if (type.empty() || s.empty() || s.front() != '/') return std::nullopt;
  s.remove_prefix(1);
  const std::string_view subtype = take_token(s);
  if (subtype.empty()) return std::nullopt;
  mt.type = ascii_lower(type);
  mt.subtype = ascii_lower(subtype);
  for (;;) {
    skip_ows(s);
    if (s.empty()) return mt;
    if (s.front() != ';') return std::nullopt;
    s.remove_prefix(1);
    skip_ows(s);
    if (s.empty()) return mt;
    const std::string_view name = take_token(s);
    if (name.empty() || s.empty() || s.front() != '=') return std::nullopt;
    s.remove_prefix(1);
    std::string value;
    if (!s.empty() && s.front() == '"') {
      s.remove_prefix(1);
      bool closed = false;
      while (!s.empty()) {
        const char c = s.front();
        s.remove_prefix(1);
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && !s.empty()) {
          value += s.front();
          s.remove_prefix(1);
        } else {
          value += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      const std::string_view token = take_token(s);
      if (token.empty()) return std::nullopt;
      value = token;
    }
    mt.params.emplace_back(ascii_lower(name), std::move(value));
  }
}

bool is_json_media_type(std::string_view content_type) {
  const auto mt = parse_media_type(content_type);
  return mt && mt->type == "application" && mt->subtype == "json";
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_visible_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == 9 || (c >= 32 && c <= 126);
  });
}

std::optional<std::filesystem::path> pages_file_path(const std::filesystem::path& pages_folder, std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string decoded = percent_decode(path.substr(1));
  if (!is_valid_utf8(decoded)) return std::nullopt;
  std::filesystem::path out = pages_folder;
  std::string_view rest = decoded;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg.starts_with("..") || seg.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
      return std::nullopt;
    // Empty and "." segments name the folder they stand in.
    if (!seg.empty() && seg != ".") out /= std::string(seg);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace parcelora
