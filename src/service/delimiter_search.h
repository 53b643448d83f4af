#pragma once
// The search for a multipart delimiter in body bytes: the first byte and the last byte of the
// delimiter are tested together at 64 positions a step, which rules out nearly every position of
// binary or text data at once; only the few that pass both are compared in full.
#include <cstddef>
#include <string_view>

namespace parcelora {

// The offset of the first whole occurrence of delim (at least one byte) in text, or npos.
std::size_t find_delimiter(std::string_view text, std::string_view delim);

// The same with 16-byte vectors only (or none): what machines without AVX2 run. For tests.
std::size_t find_delimiter_portable(std::string_view text, std::string_view delim);

}  // namespace parcelora
