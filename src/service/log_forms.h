#pragma once
// How values are written into log lines.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace parcelora {

// Largest unit of s, ms, µs, ns whose whole part is not zero; the rest's digits without trailing zeros.
std::string duration_form(std::chrono::nanoseconds d);
// Between double quotes; backslash and double quote inside preceded by a backslash.
std::string quoted_form(std::string_view text);
// Between double quotes, backslash and double quote escaped, control characters written as
// \t, \n, \r, \0 or \u{1b}: the form for texts that came from the network.
std::string debug_text(std::string_view text);
// None, or Some(...) with the text in its debug form.
std::string debug_form(const std::optional<std::string>& text);

}  // namespace parcelora
