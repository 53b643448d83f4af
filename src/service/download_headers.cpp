#include "service/download_headers.h"

#include <array>
#include <utility>

#include "service/user_agent.h"

namespace parcelora {

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 when shifted: 0xC3
    // becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string_view download_content_type(std::string_view name, const std::optional<std::string>& user_agent) {
  static constexpr std::string_view octet_stream = "application/octet-stream";
  if (is_ios_user_agent(user_agent)) return octet_stream;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return octet_stream;
  const std::string_view extension = name.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> types = {{
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"pdf", "application/pdf"},
      {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"png", "image/png"},
  }};
  for (const auto& [ext, type] : types) {
    if (ext == extension) return type;
  }
  return octet_stream;
}

}  // namespace parcelora
