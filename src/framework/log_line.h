#pragma once
// Where the framework's own log lines go: the program hands in its log writer.
#include <functional>
#include <string_view>

namespace parcelora::fw {

// Takes one line as given; the caller ends it with "\n".
using LogLine = std::function<void(std::string_view)>;

}  // namespace parcelora::fw
