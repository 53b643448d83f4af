#include "service/log_forms.h"

#include <cstdint>

namespace parcelora {

namespace {

// The digits of rest, zero-padded to width, cut after the last digit that is not zero.
std::string fraction_digits(std::uint64_t rest, int width) {
  std::string digits(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

std::string whole_and_rest(std::uint64_t ns, std::uint64_t unit_ns, int width, const char* unit) {
  std::string out = std::to_string(ns / unit_ns);
  if (std::uint64_t rest = ns % unit_ns; rest != 0) {
    out += '.';
    out += fraction_digits(rest, width);
  }
  out += unit;
  return out;
}

// Backslash and double quote always; in the debug form also every control character, so that no
// text, whoever sent it, can end a log line or forge the next one.
void append_escaped(std::string& out, std::string_view text, bool debug) {
  static constexpr char hex[] = "0123456789abcdef";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (!debug || (b >= 0x20 && b != 0x7F)) {
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += "\\u{";
      if (b >= 0x10) out += hex[b >> 4];
      out += hex[b & 15];
      out += '}';
    }
  }
}

std::string quoted(std::string_view text, bool debug) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, debug);
  out += '"';
  return out;
}

}  // namespace

std::string duration_form(std::chrono::nanoseconds d) {
  // A clock that went backwards gives no negative durations here.
  const std::uint64_t ns = d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0;
  if (ns >= 1'000'000'000) return whole_and_rest(ns, 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return whole_and_rest(ns, 1'000'000, 6, "ms");
  if (ns >= 1'000) return whole_and_rest(ns, 1'000, 3, "\u00B5s");
  return std::to_string(ns) + "ns";
}

std::string quoted_form(std::string_view text) { return quoted(text, false); }

std::string debug_text(std::string_view text) { return quoted(text, true); }

std::string debug_form(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + debug_text(*text) + ")";
}

}  // namespace parcelora
