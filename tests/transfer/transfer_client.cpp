#include "transfer_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

namespace parcelora::testing {

namespace {

// libcurl aborts the transfer when the returned count differs from size * n, so a failed disk
// write shows up in curl_code.
std::size_t to_file(char* data, std::size_t size, std::size_t n, void* out) {
  return std::fwrite(data, 1, size * n, static_cast<std::FILE*>(out));
}

// libcurl copies the URL, so the local string may go. NOSIGNAL keeps timeouts from using signals,
// which matters because tests upload from several threads at once.
void common_options(CURL* curl, std::uint16_t port, const std::string& target) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

}  // namespace

HttpReply upload_form(std::uint16_t port, const std::vector<FormPart>& parts, const std::optional<std::string>& user_agent) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  common_options(curl, port, "/api/upload");
  curl_mime* mime = curl_mime_init(curl);
  for (const FormPart& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, p.field.c_str());
    if (p.from_file) {
      curl_mime_filedata(part, p.from_file->c_str());  // streamed from disk
    } else {
      curl_mime_data(part, p.data.data(), p.data.size());
    }
    // After filedata, which sets the file's own name.
    curl_mime_filename(part, p.file_name ? p.file_name->c_str() : nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  if (user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent->c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  // status is filled in only when the transfer completed; otherwise it keeps its initial value.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return reply;
}

DownloadResult download_to(std::uint16_t port, const std::string& target, const std::filesystem::path& out) {
  DownloadResult result;
  // The file is closed, and so flushed, on return, before the caller compares its contents.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(out.c_str(), "wb"), std::fclose);
  CURL* curl = curl_easy_init();
  common_options(curl, port, target);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, to_file);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file.get());
  // Kept beside the status, because a reply can start with 200 and still break off in its body.
  result.curl_code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_off_t bytes = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  result.bytes = static_cast<std::uint64_t>(bytes);
  curl_easy_cleanup(curl);
  return result;
}

void write_pattern_file(const std::filesystem::path& p, std::uint64_t size, std::uint32_t seed) {
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  // The + 1 lets seed 0 start at 1; xorshift that starts at zero stays there.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t left = size; left > 0;) {
    for (auto& w : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;  // xorshift64
      w = x;
    }
    // The last block may be partial: 1 MiB + 5 bytes is written as one full block and then 5
    // bytes.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    // The last read comes up short and ends the loop, but its bytes are still compared first. Only
    // gcount() bytes count, as the rest of the buffer is left from the block before.
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return true;
}

std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // Subfolders are listed too, but not entered; the iteration order is unspecified, hence the
  // sort.
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace parcelora::testing
