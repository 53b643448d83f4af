#include "service/multipart.h"

#include <algorithm>
#include <cstring>

#include "service/delimiter_search.h"
#include "service/log_forms.h"

namespace parcelora {

namespace {

constexpr std::string_view crlf = "\r\n";

// Changes ASCII letters only, whatever the locale, so bytes of a multi-byte character pass
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One parameter value: a quoted string, or a token up to the next ";". Inside quotes a backslash
// escapes only a quote or a backslash, so Windows paths sent unescaped keep their separators.
std::string parameter_value(std::string_view& rest) {
  std::string value;
  if (!rest.empty() && rest.front() == '"') {
    std::size_t i = 1;
    // "a\"b" gives a"b, while "C:\temp" keeps its backslash because a "t" follows it. Without a
    // closing quote the value runs to the end of the header.
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size() && (rest[i + 1] == '"' || rest[i + 1] == '\\')) ++i;
      value += rest[i];
    }
    // With no closing quote i equals rest.size(), and i + 1 would pass the end, hence the min.
    // Text between the closing quote and the next ";" is skipped, so rest is left empty or at a
    // ";", as the loop in parse_content_disposition requires.
    rest.remove_prefix(std::min(rest.size(), i + 1));
    const std::size_t semi = rest.find(';');
    rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi);
    return value;
  }
  const std::size_t semi = rest.find(';');
  value = trim(rest.substr(0, semi));
  rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi);
  return value;
}

// Browsers write a double quote, CR and LF in a quoted file name as %22, %0D and %0A (the HTML
// form encoding) and leave every other "%" alone, so only these three are read back.
std::string decode_form_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::string_view next = name.substr(i, 3);
    if (next == "%22") out += '"';
    else if (next == "%0D") out += '\r';
    else if (next == "%0A") out += '\n';
    else {
      out += name[i];
      continue;
    }
    i += 2;
  }
  return out;
}

void parse_content_disposition(std::string_view value, PartHeaders& part) {
  std::optional<std::string> plain_name, extended_name;
  std::size_t semi = value.find(';');
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : value.substr(semi);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ";"
    const std::size_t eq = rest.find('=');
    const std::size_t next_semi = rest.find(';');
    if (eq == std::string_view::npos || (next_semi != std::string_view::npos && next_semi < eq)) {
      rest.remove_prefix(next_semi == std::string_view::npos ? rest.size() : next_semi);
      continue;  // a parameter without a value
    }
    const std::string_view name = trim(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::string v = parameter_value(rest);
    if (iequals(name, "name")) {
      if (!part.field_name) part.field_name = std::move(v);
    } else if (iequals(name, "filename")) {
      if (!plain_name) plain_name = decode_form_name(v);
    } else if (iequals(name, "filename*")) {
      if (!extended_name) extended_name = decode_ext_value(v);
    }
  }
  part.file_name = extended_name ? std::move(extended_name) : std::move(plain_name);
}

MultipartEvent event(MultipartEvent::Kind kind) {
  MultipartEvent ev;
  ev.kind = kind;
  return ev;
}

}  // namespace

// UTF-8''%e2%82%ac gives the three bytes of the euro sign. The language between the quotes is
// ignored, and one bad escape rejects the whole value.
std::optional<std::string> decode_ext_value(std::string_view value) {
  const std::size_t q1 = value.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  const std::size_t q2 = value.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  const std::string_view charset = value.substr(0, q1);
  const bool utf8 = iequals(charset, "UTF-8");
  if (!utf8 && !iequals(charset, "ISO-8859-1")) return std::nullopt;
  std::string bytes;
  const std::string_view encoded = value.substr(q2 + 1);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      // Both hex digits must be present: "%4" at the end is refused.
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int hi = hex_value(encoded[i + 1]);
      const int lo = hex_value(encoded[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      bytes += encoded[i];
    }
  }
  if (utf8) {
    // Bytes that lossy_utf8 would alter are refused rather than repaired, which lets the caller
    // fall back to the plain file name.
    if (lossy_utf8(bytes) != bytes) return std::nullopt;
    return bytes;
  }
  std::string latin;  // each ISO-8859-1 byte is the code point of the same value
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      latin += static_cast<char>(c);
    } else {
      // Two UTF-8 bytes for values from 0x80 up: 0xE9 becomes 0xC3 0xA9.
      latin += static_cast<char>(0xC0 | (c >> 6));
      latin += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return latin;
}

std::string_view multipart_error_name(MultipartError error) {
  switch (error) {
    case MultipartError::invalid_boundary: return "InvalidBoundary";
    case MultipartError::missing_boundary: return "MissingBoundary";
    case MultipartError::truncated_body: return "TruncatedBody";
    case MultipartError::header_too_long: return "HeaderTooLong";
    case MultipartError::malformed_header: return "MalformedHeader";
    case MultipartError::malformed_delimiter: return "MalformedDelimiter";
  }
  return "Unknown";
}

std::string multipart_error_debug(MultipartError error) {
  return "MultipartError { kind: " + std::string(multipart_error_name(error)) + " }";
}

MultipartReader::MultipartReader(std::string_view boundary) {
  // A bad boundary does not throw; the first next() reports it. Refusing CR and LF also means that
  // the delimiter's only CR is its first byte.
  if (boundary.empty() || boundary.size() > max_boundary_length ||
      boundary.find_first_of("\r\n") != std::string_view::npos) {
    state_ = State::failed;
    error_ = MultipartError::invalid_boundary;
    return;
  }
  delimiter_.reserve(boundary.size() + 4);
  delimiter_ += crlf;
  delimiter_ += "--";
  delimiter_ += boundary;
  // The first delimiter may open the body without a line break before it.
  pending_ = crlf;
}

// Replaces the view without copying, so input not yet consumed would be lost.
void MultipartReader::feed(std::string_view bytes) { input_ = bytes; }

// Only changes what running out of input means: next() then answers with an error instead of
// need_more.
void MultipartReader::finish() { finished_ = true; }

MultipartEvent MultipartReader::fail(MultipartError error) {
  state_ = State::failed;
  error_ = error;
  input_ = {};
  pending_.clear();
  header_.clear();
  MultipartEvent ev;
  ev.kind = MultipartEvent::Kind::error;
  ev.error = error;
  return ev;
}

// Looks for the delimiter in the held-back bytes and the input. Gives the bytes before it (or the
// bytes that can no longer begin it) as data; found tells that the delimiter has been consumed.
MultipartReader::Scan MultipartReader::scan() {
  const std::size_t d = delimiter_.size();
  if (!pending_.empty()) {
    if (input_.empty()) return need_more_scan();
    const std::size_t c = pending_.size();
    // pending_ already matches the first c bytes, so only the following ones are compared. With a
    // 6-byte delimiter, 3 bytes pending and 2 matching bytes fed, pending_ grows to 5 and more
    // input is needed.
    const std::size_t m = std::min(d - c, input_.size());
    if (std::memcmp(input_.data(), delimiter_.data() + c, m) == 0) {
      input_.remove_prefix(m);
      if (c + m == d) {
        pending_.clear();
        return found_scan({});
      }
      pending_.append(delimiter_, c, m);
      return need_more_scan();
    }
    // Not the delimiter after all: give out the bytes that cannot begin it any more.
    std::size_t k = 1;
    while (k < c && std::memcmp(pending_.data() + k, delimiter_.data(), c - k) != 0) ++k;
    // Copied because pending_ is cut next while the returned view must last until the following
    // call. The input is untouched and is scanned afresh then.
    emitted_.assign(pending_, 0, k);
    pending_.erase(0, k);
    return data_scan(emitted_);
  }
  const char* base = input_.data();
  const std::size_t n = input_.size();
  if (const std::size_t p = find_delimiter(input_, delimiter_); p != std::string_view::npos) {
    input_.remove_prefix(p + d);
    return found_scan(std::string_view(base, p));
  }
  // Else the start of one in the last bytes, completed by the next piece.
  for (std::size_t p = n > d - 1 ? n - (d - 1) : 0; p < n; ++p) {
    // A whole delimiter would have been found above, so at most its first d - 1 bytes can end the
    // piece: with d = 6 and n = 100 the search starts at 95. memchr jumps to the next possible
    // start.
    const void* hit = std::memchr(base + p, delimiter_[0], n - p);
    if (hit == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (std::memcmp(base + p, delimiter_.data(), n - p) == 0) {
      pending_.assign(base + p, n - p);
      input_ = {};
      return data_scan(std::string_view(base, p));
    }
  }
  input_ = {};
  return data_scan(std::string_view(base, n));
}

bool MultipartReader::parse_headers(std::string_view block) {
  part_ = PartHeaders{};
  std::string name, value;
  // Stores the header gathered so far. It runs when the next header starts or the block ends,
  // because continuation lines may still extend the value until then.
  const auto take = [&] {
    if (name.empty()) return;
    if (iequals(name, "content-disposition")) {
      parse_content_disposition(value, part_);
    } else if (iequals(name, "content-type")) {
      if (!part_.content_type) part_.content_type = value;
    }
    name.clear();
    value.clear();
  };
  while (!block.empty()) {
    const std::size_t end = block.find(crlf);
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 2);
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      if (name.empty()) return false;  // a continuation without a header before it
      value += ' ';
      value += trim(line);
      continue;
    }
    take();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || trim(line.substr(0, colon)).empty()) return false;
    name = trim(line.substr(0, colon));
    value = trim(line.substr(colon + 1));
  }
  take();
  return true;
}

MultipartEvent MultipartReader::next() {
  using Kind = MultipartEvent::Kind;
  // Running out of input is normal until finish() has been called; after that it is the error
  // given for the current state.
  const auto need_more = [&](MultipartError at_end) -> MultipartEvent {
    if (finished_) return fail(at_end);
    return {};
  };
  for (;;) {
    switch (state_) {
      case State::failed: {
        MultipartEvent ev;
        ev.kind = Kind::error;
        ev.error = error_;
        return ev;
      }
      case State::epilogue:
        input_ = {};  // the form is complete; whatever follows the close delimiter is ignored
        return event(Kind::end);
      case State::preamble: {
        const Scan s = scan();  // the preamble's bytes are dropped
        if (s.found) {
          state_ = State::after_delimiter;
        } else if (input_.empty()) {
          return need_more(MultipartError::missing_boundary);
        }
        continue;
      }
      case State::data: {
        const Scan s = scan();
        // The state moves on before the data is returned, so the bytes ahead of the delimiter go
        // out now and part_end follows on the next call. An empty part yields no data event.
        if (s.found) state_ = State::part_end;
        if (!s.data.empty()) {
          MultipartEvent ev = event(Kind::data);
          ev.data = s.data;
          return ev;
        }
        if (!s.found && input_.empty()) return need_more(MultipartError::truncated_body);
        continue;
      }
      case State::part_end:
        state_ = State::after_delimiter;
        return event(Kind::part_end);
      case State::after_delimiter:
      case State::after_dash:
      case State::padding:
      case State::expect_lf: {
        if (input_.empty()) return need_more(MultipartError::truncated_body);
        const char c = input_.front();
        input_.remove_prefix(1);
        // After a delimiter, "--" closes the form and CR LF opens a part, with spaces or tabs
        // allowed before the CR. One byte is taken per round, so a piece may end anywhere in
        // between.
        if (state_ == State::after_delimiter && c == '-') {
          state_ = State::after_dash;
        } else if (state_ == State::after_dash) {
          if (c != '-') return fail(MultipartError::malformed_delimiter);
          state_ = State::epilogue;
        } else if (state_ == State::expect_lf) {
          if (c != '\n') return fail(MultipartError::malformed_delimiter);
          state_ = State::headers;
          header_ = crlf;  // so an empty header block is found by the same search
        } else if (c == ' ' || c == '\t') {
          state_ = State::padding;
        } else if (c == '\r') {
          state_ = State::expect_lf;
        } else {
          return fail(MultipartError::malformed_delimiter);
        }
        continue;
      }
      case State::headers: {
        if (input_.empty()) return need_more(MultipartError::truncated_body);
        const std::size_t old = header_.size();
        const std::size_t limit = max_header_block + 6;  // the block, its leading and closing line ends
        const std::size_t take = std::min(input_.size(), limit - old);
        header_.append(input_.data(), take);
        // Starts three bytes back, since the four-byte terminator may have begun in an earlier
        // piece.
        const std::size_t end = header_.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
        if (end == std::string::npos) {
          input_.remove_prefix(take);
          if (header_.size() >= limit) return fail(MultipartError::header_too_long);
          continue;
        }
        // Only the bytes from this piece are removed: with old = 10 and the terminator at 12, the
        // block ends at 16 and 6 bytes leave the input. The rest is part data.
        input_.remove_prefix(end + 4 - old);
        // end is 0 when the part has no headers, as the CR LF put in front is then itself the
        // start of the terminator. The block is a view into header_, which must not be cleared
        // before parsing.
        const std::string_view block = end >= 2 ? std::string_view(header_).substr(2, end - 2) : std::string_view{};
        if (!parse_headers(block)) return fail(MultipartError::malformed_header);
        header_.clear();
        state_ = State::data;
        MultipartEvent ev = event(Kind::part_begin);
        ev.part = &part_;
        return ev;
      }
    }
  }
}

}  // namespace parcelora
