#pragma once
// The one log writer: plain lines on standard output, each written whole and flushed.
// A closed or missing standard output is no error.
#include <functional>
#include <string_view>

namespace parcelora {

// Writes text exactly as given (the caller ends it with "\n").
void log_write(std::string_view text);

// For tests: while a sink is set, lines go to it (under the same lock) instead of standard output.
// An empty function restores standard output.
using LogSink = std::function<void(std::string_view)>;
void set_log_sink(LogSink sink);

}  // namespace parcelora
