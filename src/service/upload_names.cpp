#include "service/upload_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>

namespace parcelora {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The longest beginning of the text of at most `bytes` bytes that ends at a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (bytes >= text.size()) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// The stem, shortened as needed, and the suffix within the limit; none when not one character of the stem fits.
std::optional<std::string> fitted(std::string_view stem, std::string_view suffix, std::size_t limit) {
  if (stem.size() + suffix.size() <= limit) return std::string(stem).append(suffix);
  if (suffix.size() >= limit) return std::nullopt;
  const std::string_view kept = utf8_prefix(stem, limit - suffix.size());
  if (kept.empty()) return std::nullopt;
  return std::string(kept).append(suffix);
}

}  // namespace

std::string upload_base_name(std::string_view sent_name) {
  std::string_view base = sent_name;
  if (const std::size_t sep = base.find_last_of("/\\"); sep != std::string_view::npos) base.remove_prefix(sep + 1);
  if (base.size() >= 2 && is_ascii_letter(base[0]) && base[1] == ':') base.remove_prefix(2);
  if (base.find_first_not_of('.') == std::string_view::npos) return "unknown";
  return std::string(base);
}

std::string without_controls(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto byte = [&](std::size_t i) { return i < name.size() ? static_cast<unsigned char>(name[i]) : 0u; };
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char b = byte(i);
    std::size_t control = 0;  // bytes of the control character that starts here
    if (b < 0x20 || b == 0x7F) control = 1;
    else if (b == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) control = 2;
    else if (b == 0xE2 && byte(i + 1) == 0x80 && byte(i + 2) >= 0xAA && byte(i + 2) <= 0xAE) control = 3;
    else if (b == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 && byte(i + 2) <= 0xA9) control = 3;
    if (control > 0) {
      out += '_';
      i += control;
    } else {
      out += static_cast<char>(b);
      ++i;
    }
  }
  return out;
}

std::size_t name_limit(const std::string& folder) {
  // The query (a statfs) cost more than the rest of naming a small upload; the save folder
  // rarely changes, so the last answer is kept.
  static std::mutex m;
  static std::string last_folder;
  static long last_limit = 0;
  {
    std::lock_guard lock(m);
    if (last_limit > 0 && last_folder == folder) return static_cast<std::size_t>(last_limit);
  }
  const long limit = folder.find('\0') == std::string::npos ? ::pathconf(folder.c_str(), _PC_NAME_MAX) : -1;
  if (limit <= 0) return 255;
  std::lock_guard lock(m);
  last_folder = folder;
  last_limit = limit;
  return static_cast<std::size_t>(limit);
}

std::string candidate_name(std::string_view name, std::uint64_t k, std::size_t limit) {
  std::string_view stem = name, extension;
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  if (has_extension) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  const std::string number = k == 0 ? std::string() : " (" + std::to_string(k) + ")";
  std::string suffix = number;
  if (k > 0 || has_extension) suffix.append(".").append(extension);
  if (auto out = fitted(stem, suffix, limit)) return std::move(*out);
  if (k > 0) suffix = number + ".";
  else suffix.clear();
  if (auto out = fitted(name, suffix, limit)) return std::move(*out);
  return std::string(name).append(suffix);  // nothing fits: the creation will say so
}

bool name_exists(const std::string& folder, const std::string& name) {
  const std::string path = (std::filesystem::path(folder) / name).string();
  // A name with a NUL byte names no file; the query would see a shorter name.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Candidate first_free_candidate(const std::string& folder, std::string_view name, std::uint64_t from) {
  const std::size_t limit = name_limit(folder);
  for (std::uint64_t k = from;; ++k) {
    std::string candidate = candidate_name(name, k, limit);
    if (!name_exists(folder, candidate)) return {k, std::move(candidate)};
  }
}

Candidate FormNames::first_free(const std::string& base_name) {
  const auto it = resume_.find(base_name);
  return search(base_name, it == resume_.end() ? 0 : it->second);
}

Candidate FormNames::after_clash(const std::string& base_name, const Candidate& clashed) {
  return search(base_name, clashed.index + 1);
}

Candidate FormNames::search(const std::string& base_name, std::uint64_t from) {
  Candidate found = first_free_candidate(folder_, base_name, from);
  // Taken by the time the next part looks: this part creates it, or the form fails.
  resume_.insert_or_assign(base_name, found.index + 1);
  return found;
}

}  // namespace parcelora
