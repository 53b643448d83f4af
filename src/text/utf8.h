#pragma once
// Text from outside (file names, paths, interface names, request bytes) made fit for JSON and log lines.
#include <string>
#include <string_view>

namespace parcelora {

// Sequences that are not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace parcelora
