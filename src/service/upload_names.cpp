#include "service/upload_names.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

namespace parcelora {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string upload_base_name(std::string_view sent_name) {
  std::string_view base = sent_name;
  if (const std::size_t sep = base.find_last_of("/\\"); sep != std::string_view::npos) base.remove_prefix(sep + 1);
  if (base.size() >= 2 && is_ascii_letter(base[0]) && base[1] == ':') base.remove_prefix(2);
  if (base.find_first_not_of('.') == std::string_view::npos) return "unknown";
  return std::string(base);
}

std::string candidate_name(std::string_view name, std::uint64_t k) {
  if (k == 0) return std::string(name);
  std::string_view stem = name, extension;
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  std::string out;
  out.reserve(name.size() + 24);
  out += stem;
  out += " (";
  out += std::to_string(k);
  out += ").";
  out += extension;
  return out;
}

bool name_exists(const std::string& folder, const std::string& name) {
  const std::string path = (std::filesystem::path(folder) / name).string();
  // A name with a NUL byte names no file; the query would see a shorter name.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Candidate first_free_candidate(const std::string& folder, std::string_view name, std::uint64_t from) {
  for (std::uint64_t k = from;; ++k) {
    std::string candidate = candidate_name(name, k);
    if (!name_exists(folder, candidate)) return {k, std::move(candidate)};
  }
}

std::string unique_file_name(const std::string& folder, const std::string& name) {
  return first_free_candidate(folder, name, 0).name;
}

std::string local_time_string() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

}  // namespace parcelora
