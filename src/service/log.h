#pragma once
// The one log writer: plain lines on standard output, each written whole and flushed.
// A closed or missing standard output is no error.
#include <string_view>

namespace parcelora {

// Writes text exactly as given (the caller ends it with "\n").
void log_write(std::string_view text);

}  // namespace parcelora
