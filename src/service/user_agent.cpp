/*
 * Classifies clients by substrings of their User-Agent text: both tests pass a fixed word list to
 * one shared helper, which lowercases the text and searches it for each word.
 */
#include "service/user_agent.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace parcelora {

namespace {

// Changes only A to Z, whatever the locale; other bytes pass through.
std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return text;
}

// The words must be lowercase, since only the agent text is lowered. An absent text matches
// nothing.
template <std::size_t N>
bool contains_any(const std::optional<std::string>& user_agent, const std::array<std::string_view, N>& words) {
  if (!user_agent) return false;
  const std::string agent = ascii_lower(*user_agent);
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return agent.find(word) != std::string::npos; });
}

}  // namespace

bool is_mobile_user_agent(const std::optional<std::string>& user_agent) {
  static constexpr std::array<std::string_view, 7> words = {"mobile", "android",    "iphone",       "ipad",
                                                            "ipod",   "blackberry", "windows phone"};
  return contains_any(user_agent, words);
}

bool is_ios_user_agent(const std::optional<std::string>& user_agent) {
  static constexpr std::array<std::string_view, 3> words = {"iphone", "ipad", "ipod"};
  return contains_any(user_agent, words);
}

}  // namespace parcelora
