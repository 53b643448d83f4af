#include "text/utf8.h"

namespace parcelora {

namespace {

bool is_continuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return b >= lo && b <= hi;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length of the sequence and the range allowed for its second byte (excludes overlong
    // forms, surrogates and code points above U+10FFFF).
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (length == 0) {
      out += replacement;
      ++i;
      continue;
    }
    // The longest valid beginning of a sequence is replaced by one U+FFFD.
    std::size_t k = i + 1;
    while (k < i + length && k < bytes.size() &&
           (k == i + 1 ? is_continuation(at(k), lo, hi) : is_continuation(at(k)))) {
      ++k;
    }
    if (k == i + length) {
      out.append(bytes.substr(i, length));
    } else {
      out += replacement;
    }
    i = k;
  }
  return out;
}

}  // namespace parcelora
