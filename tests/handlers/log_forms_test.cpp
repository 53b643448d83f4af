/*
 * Pins the exact text that five formatting helpers produce for log lines and untrusted byte
 * strings. Each test runs on its own and shares no state; most walk a table of inputs and expected
 * outputs, and a failed row prints its input. The quoting helpers differ in how much they escape,
 * so a change to one must not be copied blindly to the others.
 */
#include "service/log_forms.h"

#include <gtest/gtest.h>

namespace parcelora {
namespace {

using namespace std::chrono_literals;

// The unit is the largest one that fits at least once: 999'999'999ns is still below a second and
// stays 999.999999ms, while one nanosecond over a second gives 1.000000001s. Trailing zeros of the
// fraction go, so 8050ms is 8.05s. Seconds are the top unit (an hour is 3600s), and a negative
// duration shows as 0ns.
TEST(DurationForm, LargestUnitWithTrimmedFraction) {
  const struct {
    std::chrono::nanoseconds d;
    const char* expected;
  } cases[] = {
      {1500us, "1.5ms"},
      {2s + 3ms, "2.003s"},
      {1s, "1s"},
      {12us + 40ns, "12.04\u00B5s"},
      {750ns, "750ns"},
      {0ns, "0ns"},
      {1ms + 1ns, "1.000001ms"},
      {8s, "8s"},
      {8050ms, "8.05s"},
      {412500us, "412.5ms"},
      {999ns, "999ns"},
      {1us, "1\u00B5s"},
      {999'999'999ns, "999.999999ms"},
      {1s + 1ns, "1.000000001s"},
      {3600s, "3600s"},
      {-5ns, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_form(c.d), c.expected) << c.d.count() << "ns";
}

// A tab passes through raw here, whereas debug_form and debug_text write it as a backslash and t.
TEST(QuotedForm, EscapesBackslashAndQuoteOnly) {
  EXPECT_EQ(quoted_form(""), "\"\"");
  EXPECT_EQ(quoted_form("/home/u/dist"), "\"/home/u/dist\"");
  EXPECT_EQ(quoted_form("C:\\app\\../dist"), "\"C:\\\\app\\\\../dist\"");
  EXPECT_EQ(quoted_form("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(quoted_form("a\tb"), "\"a\tb\"");
}

// An absent value and an empty string must stay distinguishable: None against Some("").
TEST(DebugForm, NoneOrSomeWithEscapes) {
  EXPECT_EQ(debug_form(std::nullopt), "None");
  EXPECT_EQ(debug_form(std::string()), "Some(\"\")");
  EXPECT_EQ(debug_form(std::string("Mozilla/5.0 (X11)")), "Some(\"Mozilla/5.0 (X11)\")");
  EXPECT_EQ(debug_form(std::string("a\"b\\c\td")), "Some(\"a\\\"b\\\\c\\td\")");
}

TEST(DebugText, EscapesEveryControlCharacter) {
  const struct {
    std::string in;
    std::string expected;
  } cases[] = {
      {"", "\"\""},
      {"a.txt", "\"a.txt\""},
      {"C:\\x \"y\"", "\"C:\\\\x \\\"y\\\"\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("\0", 1), "\"\\0\""},
      {"\x01\x1b\x1f\x7f", "\"\\u{1}\\u{1b}\\u{1f}\\u{7f}\""},
      {"\xE6\x8A\xA5 ~", "\"\xE6\x8A\xA5 ~\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.in), c.expected) << c.in;
}

// One U+FFFD replaces the longest run that could still begin a valid sequence: F0 9F 98 before an
// A is one such run and gives one mark. ED cannot be followed by A0, so ED A0 80 falls apart into
// three. Some literals are split because a hex escape would otherwise swallow a following b.
TEST(LossyUtf8, ReplacesEachMaximalInvalidPart) {
  const struct {
    std::string in;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // valid CJK stays
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // valid 4-byte stays
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // lone continuations: one each
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong lead is invalid alone
      {"\xE4\xB8" "x", "\xEF\xBF\xBD" "x"},                      // truncated sequence: one
      {"\xE4\xB8", "\xEF\xBF\xBD"},                              // truncated at the end
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98" "A", "\xEF\xBF\xBD" "A"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.expected) << c.in;
}

}  // namespace
}  // namespace parcelora
