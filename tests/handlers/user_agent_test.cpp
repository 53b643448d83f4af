/*
 * Runs one table of agent strings through both the mobile and the iOS check, so a row shows how
 * the two answers relate: the agents that count as iOS here also count as mobile.
 */
#include "service/user_agent.h"

#include <gtest/gtest.h>

namespace parcelora {
namespace {

TEST(UserAgent, PhoneAndDesktopAgents) {
  // Matching ignores case, and the word Mobile alone is enough for a phone. A missing agent and an
  // empty one both give false twice. The Macintosh row guards against taking "Mac OS X" as a sign
  // of iOS, since iPhone agents contain that text too.
  const struct {
    std::optional<std::string> agent;
    bool mobile;
    bool ios;
  } cases[] = {
      {std::nullopt, false, false},
      {"", false, false},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120 Safari/537.36", true, false},
      {"ANDROID", true, false},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Mobile/15E148", true, true},
      {"IPHONE", true, true},
      {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", true, true},
      {"ipod touch", true, true},
      {"BlackBerry9700/5.0.0.351", true, false},
      {"blackBERRY", true, false},
      {"Mozilla/5.0 (Windows Phone 10.0; Edge/40.15254)", true, false},
      {"WINDOWS PHONE", true, false},
      {"windowsphone", false, false},  // the blank belongs to the word
      {"SomeBrowser Mobile", true, false},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120 Safari/537.36", false, false},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120", false, false},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) Safari/605.1.15", false, false},
      {"curl/8.5.0", false, false},
  };
  for (const auto& c : cases) {
    // value_or gives a missing agent a printable name, so that a failed row can be told from the
    // one with an empty agent.
    EXPECT_EQ(is_mobile_user_agent(c.agent), c.mobile) << c.agent.value_or("<none>");
    EXPECT_EQ(is_ios_user_agent(c.agent), c.ios) << c.agent.value_or("<none>");
  }
}

}  // namespace
}  // namespace parcelora
