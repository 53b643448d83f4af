#pragma once
// Values of the download reply's headers.
#include <optional>
#include <string>
#include <string_view>

namespace parcelora {

// Every byte except ASCII letters, digits and "-._~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// The media type of a shared file by its name's extension (exact bytes), from a short list of
// document and image types; always octet-stream for iOS agents, whose browsers would otherwise show
// the file instead of saving it. Page files have their own table: page_content_type (static_files.h).
std::string_view download_content_type(std::string_view name, const std::optional<std::string>& user_agent);

}  // namespace parcelora
