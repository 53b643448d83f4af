/*
 * Calls the mode, scan and scan-status handlers directly on a fresh state and compares their exact
 * JSON or page text, the state fields they leave behind and the debug lines they write. A phone's
 * mode read or a scan raises is_scanned and records now_ as the last contact; the status handler
 * measures the elapsed time from that contact and lowers the flag once it is too old. Tests move
 * now_ by hand, so the handlers see time pass without sleeping. log_.take() empties the captured
 * text, so a comparison covers just the lines written since the previous take.
 */
#include "service/mode_routes.h"

#include "state_fixture.h"

namespace parcelora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::clock_origin;
using testing::desktop_agent;
using testing::phone_agent;
using testing::start_millis;

class ModeRoutes : public testing::StateFixture {};

// The timestamp in the reply is the start_millis value given to the state's constructor. An absent
// user agent is logged as None and handled as a PC, so the read must not raise is_scanned.
TEST_F(ModeRoutes, FreshModeSharesTheStartStamp) {
  EXPECT_EQ(api_mode_get(state(), std::nullopt).dump(), R"({"mode":"send","timestamp":1700000000000})");
  EXPECT_EQ(log_.take(), "[DEBUG] api_mode_get - PC request, UA: None\n");
  EXPECT_FALSE(state().is_scanned.get());
}

TEST_F(ModeRoutes, DesktopReadNotesNoContact) {
  // Moving the clock first makes a wrongly recorded contact visible: last_mobile_request would
  // then be five seconds past clock_origin instead of equal to it.
  now_ += 5s;
  api_mode_get(state(), desktop_agent);
  EXPECT_EQ(log_.take(), "[DEBUG] api_mode_get - PC request, UA: Some(\"" + desktop_agent + "\")\n");
  EXPECT_FALSE(state().is_scanned.get());
  EXPECT_EQ(state().last_mobile_request.get(), clock_origin);
}

TEST_F(ModeRoutes, PhoneReadNotesContact) {
  now_ += 5s;
  // Setting the mode field directly leaves mode_timestamp alone, so the reply pairs the new mode
  // with the old start stamp.
  state().mode.set("receive");
  EXPECT_EQ(api_mode_get(state(), phone_agent).dump(), R"({"mode":"receive","timestamp":1700000000000})");
  EXPECT_EQ(log_.take(), "[DEBUG] api_mode_get - Mobile request, updated last_mobile_request, UA: Some(\"" +
                             phone_agent + "\")\n");
  EXPECT_TRUE(state().is_scanned.get());
  EXPECT_EQ(state().last_mobile_request.get(), now_);
}

TEST_F(ModeRoutes, AgentInDebugFormEscapesQuoteBackslashTab) {
  // The agent holds real quotes, one backslash and one real tab. In the log each of them becomes a
  // two-character escape, and the word Android is what sends the read down the mobile branch.
  api_mode_get(state(), std::string("Android \"x\"\\\ty"));
  EXPECT_EQ(log_.take(),
            "[DEBUG] api_mode_get - Mobile request, updated last_mobile_request, UA: Some(\"Android \\\"x\\\"\\\\\\ty\")\n");
}

TEST_F(ModeRoutes, PostAcceptsExactlySendOrReceive) {
  // A body without a string under "mode" falls back to "send": an empty object, a number, null, a
  // nested object or an array. A string must match exactly, so other case, a leading blank and the
  // empty string are refused. A null mode_after marks the refused rows.
  const struct {
    json body;
    const char* reply;
    const char* mode_after;
  } cases[] = {
      {json::object(), R"({"mode":"send","success":true})", "send"},
      {json{{"mode", "receive"}}, R"({"mode":"receive","success":true})", "receive"},
      {json{{"mode", 7}}, R"({"mode":"send","success":true})", "send"},
      {json{{"mode", nullptr}}, R"({"mode":"send","success":true})", "send"},
      {json{{"mode", json::object({{"mode", "receive"}})}}, R"({"mode":"send","success":true})", "send"},
      {json::array({"receive"}), R"({"mode":"send","success":true})", "send"},
      {json{{"mode", "Send"}}, R"({"message":"Invalid mode","success":false})", nullptr},
      {json{{"mode", " send"}}, R"({"message":"Invalid mode","success":false})", nullptr},
      {json{{"mode", "RECEIVE"}}, R"({"message":"Invalid mode","success":false})", nullptr},
      {json{{"mode", ""}}, R"({"message":"Invalid mode","success":false})", nullptr},
      {json{{"mode", "upload"}}, R"({"message":"Invalid mode","success":false})", nullptr},
  };
  for (const auto& c : cases) {
    // Starting from "receive" makes the fallback to "send" a visible change, and the stamp of 1
    // shows whether the post wrote a new one. A refused post must leave both values as they were.
    state().mode.set("receive");
    state().mode_timestamp.set(1);
    EXPECT_EQ(api_mode_post(state(), c.body).dump(), c.reply) << c.body.dump();
    if (c.mode_after) {
      EXPECT_EQ(state().mode.get(), c.mode_after);
      // This also covers the row that posts "receive" over "receive": the mode looks unchanged
      // there, and the stamp alone proves that the post was applied. A lower bound is enough,
      // since any value above start_millis cannot be the 1 set before.
      EXPECT_GT(state().mode_timestamp.get(), start_millis);
    } else {
      EXPECT_EQ(state().mode.get(), "receive");
      EXPECT_EQ(state().mode_timestamp.get(), 1u);
    }
  }
}

// The stamp marks the post itself rather than a change of mode. The empty object falls back to
// "send", which is already set, yet the stamp must move on. A post also writes no log line.
TEST_F(ModeRoutes, PostOfTheSameModeStillStamps) {
  ASSERT_EQ(state().mode.get(), "send");
  api_mode_post(state(), json::object());
  EXPECT_GT(state().mode_timestamp.get(), start_millis);
  EXPECT_EQ(log_.take(), "");
}

// The last contact is still clock_origin, so now_ gives the elapsed time directly. The limit is
// exclusive: 7.9s still counts as connected, exactly 8s does not.
TEST_F(ModeRoutes, ScannedFlagTimesOutAfterEightSeconds) {
  state().is_scanned.set(true);
  now_ = clock_origin + 7900ms;
  EXPECT_EQ(api_is_scanned_get(state()).dump(), R"({"mode":"send","scanned":true})");
  EXPECT_EQ(log_.take(),
            "[DEBUG] api_is_scanned_get - is_scanned: true, elapsed: 7.9s, is_still_connected: true, mode: send\n");
  EXPECT_TRUE(state().is_scanned.get());

  // The first line logs the flag as it was before this call, hence is_scanned: true next to
  // is_still_connected: false. The flag is lowered after that, and the reply already carries the
  // lowered value.
  now_ = clock_origin + 8s;
  EXPECT_EQ(api_is_scanned_get(state()).dump(), R"({"mode":"send","scanned":false})");
  EXPECT_EQ(log_.take(),
            "[DEBUG] api_is_scanned_get - is_scanned: true, elapsed: 8s, is_still_connected: false, mode: send\n"
            "[DEBUG] api_is_scanned_get - TIMEOUT! is_scanned set to false\n");
  EXPECT_FALSE(state().is_scanned.get());

  // With the flag already down, a later check must not write the TIMEOUT line a second time.
  now_ = clock_origin + 8050ms;
  EXPECT_EQ(api_is_scanned_get(state()).dump(), R"({"mode":"send","scanned":false})");
  EXPECT_EQ(log_.take(),
            "[DEBUG] api_is_scanned_get - is_scanned: false, elapsed: 8.05s, is_still_connected: false, mode: send\n");
}

TEST_F(ModeRoutes, ContactAfterTimeoutMakesCheckTrueAgain) {
  state().is_scanned.set(true);
  now_ = clock_origin + 20s;
  // This check lowers the flag, 20s after the initial contact. The phone read one second later
  // must raise it again and restart the count, so the next elapsed time is 412.5ms and not more
  // than 21s.
  ASSERT_EQ(api_is_scanned_get(state())["scanned"], false);
  now_ += 1s;
  api_mode_get(state(), phone_agent);
  now_ += 412500us;
  state().mode.set("receive");
  // Throws away the lines of the timeout and the phone read, so that the comparison below sees the
  // last check alone.
  log_.take();
  EXPECT_EQ(api_is_scanned_get(state()).dump(), R"({"mode":"receive","scanned":true})");
  EXPECT_EQ(log_.take(),
            "[DEBUG] api_is_scanned_get - is_scanned: true, elapsed: 412.5ms, is_still_connected: true, mode: receive\n");
}

// No time has passed since clock_origin, so is_still_connected is true, yet scanned stays false:
// the reply needs the flag as well as a recent contact.
TEST_F(ModeRoutes, NeverScannedStaysFalseWithoutTimeoutLine) {
  EXPECT_EQ(api_is_scanned_get(state()).dump(), R"({"mode":"send","scanned":false})");
  EXPECT_EQ(log_.take(),
            "[DEBUG] api_is_scanned_get - is_scanned: false, elapsed: 0ns, is_still_connected: true, mode: send\n");
}

TEST_F(ModeRoutes, ScanSetsModeAndContactButNotTheStamp) {
  // A missing mode gives "send", and so does exactly "send"; the other values here, including
  // "SEND", "send " and the empty string, give "receive". The log shows the query's own text in
  // escaped form, not the mode chosen from it, so a line break inside the value appears as \n and
  // cannot start a log line of its own.
  const struct {
    std::optional<std::string> query_mode;
    const char* mode;
    std::string logged;
  } cases[] = {
      {std::nullopt, "send", "\"send\""},
      {"send", "send", "\"send\""},
      {"receive", "receive", "\"receive\""},
      {"SEND", "receive", "\"SEND\""},
      {"", "receive", "\"\""},
      {"send ", "receive", "\"send \""},
      {"<b>x</b>", "receive", "\"<b>x</b>\""},
      {"x\n[REQ] GET /api/fake - 200 1ms - UA: unknown", "receive",
       "\"x\\n[REQ] GET /api/fake - 200 1ms - UA: unknown\""},
      {std::string("a\0b\r\"\\", 6), "receive", "\"a\\0b\\r\\\"\\\\\""},
  };
  for (const auto& c : cases) {
    // The flag is lowered, the mode set to the opposite of the expected one and the clock moved
    // on, so that each check below proves a write by this scan and not a value left from the row
    // before.
    state().is_scanned.set(false);
    state().mode.set(std::string(c.mode) == "send" ? "receive" : "send");
    now_ += 1s;
    QueryMap query{{"other", "1"}};
    // The key is added only when the row has a value. This keeps a missing mode, which gives
    // "send", apart from an empty one, which gives "receive".
    if (c.query_mode) query["mode"] = *c.query_mode;
    const std::string page = api_scan_get(state(), query);
    EXPECT_EQ(page, scan_page(c.mode));
    EXPECT_EQ(state().mode.get(), c.mode);
    EXPECT_TRUE(state().is_scanned.get());
    EXPECT_EQ(state().last_mobile_request.get(), now_);
    // Unlike a mode post, a scan changes the mode without touching its timestamp.
    EXPECT_EQ(state().mode_timestamp.get(), start_millis);
    EXPECT_EQ(log_.take(), "[DEBUG] api_scan_get called, mode: " + c.logged + ", is_scanned set to true\n");
  }
}

// The whole page is compared byte for byte, so indentation and line ends count. The raw string
// ends right after the closing html tag, without a final line break.
constexpr const char* expected_send_page = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<meta http-equiv="refresh" content="0;url=/mobile?mode=send">
<title>连接中...</title>
<style>
  body { font-family: -apple-system, BlinkMacSystemFont, sans-serif; display: flex; justify-content: center; align-items: center; min-height: 100vh; margin: 0; background: #0f172a; color: #fff; }
  .box { text-align: center; }
  .spinner { width: 40px; height: 40px; border: 3px solid rgba(255,255,255,0.1); border-top-color: #6366f1; border-radius: 50%; animation: spin 0.8s linear infinite; margin: 0 auto 16px; }
  @keyframes spin { to { transform: rotate(360deg); } }
  a { color: #818cf8; }
</style>
</head>
<body>
<div class="box">
  <div class="spinner"></div>
  <p>正在连接...</p>
  <p style="font-size:13px;opacity:0.6;">如未自动跳转，请<a href="/mobile?mode=send">点击此处</a></p>
</div>
<script>location.replace('/mobile?mode=send');</script>
</body>
</html>)";

TEST(ScanPage, BytesForBothModes) {
  EXPECT_EQ(scan_page("send"), expected_send_page);

  // The receive page is derived from the send page, so the two may differ in nothing but the mode.
  // The search position is not advanced after a replacement; that still ends, because
  // "mode=receive" does not contain "mode=send".
  std::string receive = expected_send_page;
  std::size_t replaced = 0;
  for (std::size_t at = 0; (at = receive.find("mode=send", at)) != std::string::npos; ++replaced)
    receive.replace(at, 9, "mode=receive");
  // The three places are the refresh header, the fallback link and the script. A place added to or
  // dropped from the expected page changes this count.
  EXPECT_EQ(replaced, 3u);
  EXPECT_EQ(scan_page("receive"), receive);

  const std::string page = scan_page("send");
  // The page has 24 lines joined by 23 line feeds, with no carriage returns.
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 23);
  EXPECT_NE(page.back(), '\n');
  EXPECT_EQ(page.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace parcelora
