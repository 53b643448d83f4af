#pragma once
// Names under which uploaded files are stored.
#include <cstdint>
#include <string>
#include <string_view>

namespace parcelora {

// The last component of a name a client sent, whatever separator it used: the text after the
// last "/" or "\", without a leading drive letter and colon; "unknown" when nothing but dots
// (or nothing) is left.
std::string upload_base_name(std::string_view sent_name);

// Candidate k of a name: the name itself for 0, else "{stem} ({k}).{extension}".
std::string candidate_name(std::string_view name, std::uint64_t k);

// True when the folder joined with the name answers a metadata query (links followed).
bool name_exists(const std::string& folder, const std::string& name);

struct Candidate {
  std::uint64_t index = 0;
  std::string name;
};
// The first candidate from index `from` on that does not exist in the folder.
Candidate first_free_candidate(const std::string& folder, std::string_view name, std::uint64_t from);

// The first candidate of the name that does not exist in the folder. Creates nothing.
std::string unique_file_name(const std::string& folder, const std::string& name);

// The current local date and time, "%Y-%m-%d %H:%M:%S".
std::string local_time_string();

}  // namespace parcelora
