#pragma once
// How operating-system errors are written into log lines.
#include <string>

namespace parcelora {

// The system's message and the code: "No such file or directory (os error 2)".
std::string os_error_message(int code);
// A structured form naming the kind, the code and the message:
// Os { code: 2, kind: NotFound, message: "No such file or directory" }
std::string os_error_debug(int code);

}  // namespace parcelora
