#pragma once
// The command table of the desktop page.
#include "framework/invocation.h"

namespace parcelora {

// Main thread. Starts the named command on the runtime's workers and answers true, or answers
// false for a name outside the table (the framework then refuses the call).
bool dispatch_command(fw::Invocation call);

}  // namespace parcelora
