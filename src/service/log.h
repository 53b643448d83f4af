#pragma once
// The one log writer: plain lines on standard output, each written whole and in the order given.
// Lines are queued and written by one writer thread in batches, as soon as it gets to them; the
// queue is drained at log_flush() and at process exit. A closed or missing standard output is no error.
#include <functional>
#include <string_view>

namespace parcelora {

// Queues text exactly as given (the caller ends it with "\n").
void log_write(std::string_view text);

// Starts the writer thread now rather than at the first line, so that it runs on every CPU the
// calling thread may: the service calls it before it starts its workers.
void start_log_writer();

// Returns once everything queued before the call has been written (or dropped by a failed write).
void log_flush();

// For tests: while a sink is set, lines go to it (under the same lock, at once) instead of standard output.
// An empty function restores standard output.
using LogSink = std::function<void(std::string_view)>;
void set_log_sink(LogSink sink);

}  // namespace parcelora
