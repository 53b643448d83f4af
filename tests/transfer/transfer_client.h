#pragma once
// libcurl uploads of multipart forms (parts from memory or streamed from files) and downloads
// streamed into a file, for the transfer service tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/http_client.h"  // of tests/service

namespace parcelora::testing {

struct FormPart {
  std::string field = "file";
  std::optional<std::string> file_name;  // none: a plain field without filename
  std::string data;                      // the content, unless from_file is set
  std::optional<std::filesystem::path> from_file;
};

HttpReply upload_form(std::uint16_t port, const std::vector<FormPart>& parts,
                      const std::optional<std::string>& user_agent = std::nullopt);

struct DownloadResult {
  long status = 0;
  int curl_code = 0;  // CURLE_OK (0) when the transfer completed
  std::uint64_t bytes = 0;
};
DownloadResult download_to(std::uint16_t port, const std::string& target, const std::filesystem::path& out);

// A file of the given size whose bytes follow a seeded pattern, written in large blocks.
void write_pattern_file(const std::filesystem::path& p, std::uint64_t size, std::uint32_t seed);
// True when both files hold the same bytes (read in blocks, never whole).
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& dir);

// Polls until done() holds; false when the limit passes first.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace parcelora::testing
