#pragma once
// HTTP syntax for routing: walking a path, percent forms, media types, header value tests.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parcelora {

// Walks the path of a request target segment by segment. A matched segment is consumed together
// with the one "/" after it, so one trailing "/" is accepted.
class PathCursor {
public:
  // path: the target's path, with its leading "/".
  explicit PathCursor(std::string_view path);
  bool literal(std::string_view segment);  // exact bytes, nothing decoded
  std::optional<std::string> name();       // non-empty, percent-decoded, valid UTF-8
  bool at_end() const { return valid_ && rest_.empty(); }

private:
  std::string_view next() const;
  void consume(std::size_t length);
  std::string_view rest_;
  bool valid_ = true;
};

// Matches a path of literal segments only, with its end.
bool literal_path(std::string_view path, std::initializer_list<std::string_view> segments);

// Splits a request target into its path and its query (empty when there is none).
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

// "%" and two hex digits stand for that byte; everything else (a "+" too) stands for itself.
std::string percent_decode(std::string_view text);
bool is_valid_utf8(std::string_view bytes);

// application/x-www-form-urlencoded: "+" is a space, the last value of a key counts, bytes that are
// not UTF-8 become U+FFFD.
std::map<std::string, std::string> decode_query(std::string_view query);

struct MediaType {
  std::string type;     // lower case
  std::string subtype;  // lower case
  std::vector<std::pair<std::string, std::string>> params;  // names lower case, values unquoted
  std::optional<std::string> param(std::string_view name) const;
};
std::optional<MediaType> parse_media_type(std::string_view text);
bool is_json_media_type(std::string_view content_type);

std::string ascii_lower(std::string_view text);
// Without the blanks and tabs at both ends.
std::string_view trim_blanks(std::string_view text);

// Every byte a tab or in 32..126: the user-agent values that routes and the log accept.
bool is_visible_header_text(std::string_view value);

// The file under the pages folder that a path names, or nothing when it must not be served:
// undecodable, a segment starting with "..", holding "\", ":" or a NUL byte.
std::optional<std::filesystem::path> pages_file_path(const std::filesystem::path& pages_folder,
                                                     std::string_view path);

}  // namespace parcelora
