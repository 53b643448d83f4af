#pragma once
// Values of the download reply's headers.
#include <optional>
#include <string>
#include <string_view>

namespace parcelora {

// Every byte except ASCII letters, digits and "-._~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// The media type by the name's extension (exact bytes); always octet-stream for iOS agents,
// whose browsers would otherwise show the file instead of saving it.
std::string_view content_type_for_name(std::string_view name, const std::optional<std::string>& user_agent);

}  // namespace parcelora
