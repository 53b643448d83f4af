#pragma once
// Names under which uploaded files are stored.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace parcelora {

// The last component of a name a client sent, whatever separator it used: the text after the
// last "/" or "\", without a leading drive letter and colon; "unknown" when nothing but dots
// (or nothing) is left.
std::string upload_base_name(std::string_view sent_name);

// A sent name (UTF-8) as it is stored, listed and logged: each control character (C0, DEL, C1) and
// each bidirectional control (U+202A to U+202E, U+2066 to U+2069) becomes "_", so a name can neither
// break a line nor show another name than the one it bears.
std::string without_controls(std::string_view utf8_name);

// The longest file name, in bytes, that the folder's file system takes (255 when it can't tell).
std::size_t name_limit(const std::string& folder);

// Candidate k of a name: the name itself for 0, else "{stem} ({k}).{extension}". A candidate longer
// than `limit` bytes has its stem shortened at a character boundary, the extension kept; only when
// the extension leaves no room for the stem is the whole name shortened instead.
std::string candidate_name(std::string_view name, std::uint64_t k,
                           std::size_t limit = std::numeric_limits<std::size_t>::max());

// True when the folder joined with the name answers a metadata query (links followed).
bool name_exists(const std::string& folder, const std::string& name);

struct Candidate {
  std::uint64_t index = 0;
  std::string name;
};
// The first candidate, within the folder's name limit, from index `from` on that does not exist in the folder.
Candidate first_free_candidate(const std::string& folder, std::string_view name, std::uint64_t from);

// Names the parts of one form. The candidates of a base name before the one that its last part
// got were taken when the form looked (most by its own earlier parts), so the next part of that
// name resumes the search there: the names are those a search from the start finds, and a form of
// many parts of one name costs one query per part instead of one per earlier part.
class FormNames {
public:
  explicit FormNames(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }
  // The first free candidate of the base name from where its last search stopped.
  Candidate first_free(const std::string& base_name);
  // The first free candidate after one whose creation clashed with a file that appeared meanwhile.
  Candidate after_clash(const std::string& base_name, const Candidate& clashed);

private:
  Candidate search(const std::string& base_name, std::uint64_t from);
  std::string folder_;
  std::unordered_map<std::string, std::uint64_t> resume_;  // base name: the first candidate not yet known taken
};

}  // namespace parcelora
