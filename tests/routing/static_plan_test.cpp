// Conditional requests and byte ranges on static files.
#include <gtest/gtest.h>

#include "service/static_files.h"

namespace parcelora {
namespace {

constexpr std::time_t modified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// The three dates lie one second apart, the finest step an HTTP date can express, so the rows test
// the exact boundary of each comparison.
const std::string at = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
const std::string after = "Sun, 06 Nov 1994 08:49:38 GMT";

// Parsing accepts the current form, the older one with a full weekday and two-digit year (94 is
// read as 1994), and the asctime form with its space-padded day. Formatting produces just the
// first. The whole string must be a date: trailing text makes it fail.
TEST(HttpDate, FormatsAndParsesAllThreeForms) {
  EXPECT_EQ(http_date(modified), at);
  EXPECT_EQ(parse_http_date(at), modified);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), modified);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), modified);
  EXPECT_EQ(parse_http_date("yesterday"), std::nullopt);
  EXPECT_EQ(parse_http_date(at + " x"), std::nullopt);
}

// Preconditions come before ranges, and within each pair the tag condition decides: If-Match
// overrides If-Unmodified-Since, and If-None-Match overrides If-Modified-Since. The tag "abc"
// matches nothing, so it fails If-Match with 412 and lets If-None-Match through with 200. An
// unreadable date is ignored.
TEST(PlanStaticReply, Table) {
  using O = std::optional<std::string_view>;
  struct Case {
    const char* what;
    // Fields not named in a row stay empty, meaning that the header was not sent. The named ones
    // must keep the order in which Preconditions declares them, or the rows do not compile.
    Preconditions pre;
    std::uint64_t size;
    // Holds status, offset and length. Range ends are inclusive, so 10-19 is 10 bytes; of 100
    // bytes, 90-500 is cut at byte 99 and leaves 10, and a suffix of 30 starts at 70. A start at
    // or past the size gives 416, but a reversed range, several ranges or another unit is ignored
    // and the whole file is sent. If-Range keeps the range only when its date equals the file's.
    StaticPlan plan;
  } cases[] = {
      {"plain", {}, 100, {200, 0, 100}},
      {"empty file", {}, 0, {200, 0, 0}},
      {"if-modified-since same", {.if_modified_since = O(at)}, 100, {304, 0, 0}},
      {"if-modified-since later", {.if_modified_since = O(after)}, 100, {304, 0, 0}},
      {"if-modified-since earlier", {.if_modified_since = O(before)}, 100, {200, 0, 100}},
      {"if-modified-since broken", {.if_modified_since = O("junk")}, 100, {200, 0, 100}},
      {"if-unmodified-since earlier", {.if_unmodified_since = O(before)}, 100, {412, 0, 0}},
      {"if-unmodified-since same", {.if_unmodified_since = O(at)}, 100, {200, 0, 100}},
      {"if-match star", {.if_match = O("*")}, 100, {200, 0, 100}},
      {"if-match tag", {.if_match = O("\"abc\"")}, 100, {412, 0, 0}},
      {"if-match wins over unmodified", {.if_match = O("*"), .if_unmodified_since = O(before)}, 100, {200, 0, 100}},
      {"if-none-match star", {.if_none_match = O("*")}, 100, {304, 0, 0}},
      {"if-none-match tag, modified-since ignored",
       {.if_none_match = O("\"abc\""), .if_modified_since = O(at)}, 100, {200, 0, 100}},
      {"range", {.range = O("bytes=10-19")}, 100, {206, 10, 10}},
      {"range open", {.range = O("bytes=90-")}, 100, {206, 90, 10}},
      {"range past end clipped", {.range = O("bytes=90-500")}, 100, {206, 90, 10}},
      {"suffix", {.range = O("bytes=-30")}, 100, {206, 70, 30}},
      {"suffix longer than file", {.range = O("bytes=-300")}, 100, {206, 0, 100}},
      {"unsatisfiable", {.range = O("bytes=100-")}, 100, {416, 0, 0}},
      {"zero suffix", {.range = O("bytes=-0")}, 100, {416, 0, 0}},
      {"range on empty file", {.range = O("bytes=0-")}, 0, {416, 0, 0}},
      {"reversed range ignored", {.range = O("bytes=20-10")}, 100, {200, 0, 100}},
      {"several ranges ignored", {.range = O("bytes=0-1,5-6")}, 100, {200, 0, 100}},
      {"other unit ignored", {.range = O("items=0-1")}, 100, {200, 0, 100}},
      {"if-range same date", {.range = O("bytes=0-9"), .if_range = O(at)}, 100, {206, 0, 10}},
      {"if-range other date", {.range = O("bytes=0-9"), .if_range = O(before)}, 100, {200, 0, 100}},
      {"if-range tag", {.range = O("bytes=0-9"), .if_range = O("\"abc\"")}, 100, {200, 0, 100}},
      {"not modified beats range", {.if_modified_since = O(at), .range = O("bytes=0-9")}, 100, {304, 0, 0}},
  };
  for (const auto& c : cases) {
    // Every row uses the same modification time, so only the headers and the size vary.
    const StaticPlan p = plan_static_reply(c.pre, c.size, modified);
    // The fields are compared one by one so that a failure shows which of them is off, next to the
    // row's label.
    EXPECT_EQ(p.status, c.plan.status) << c.what;
    EXPECT_EQ(p.offset, c.plan.offset) << c.what;
    EXPECT_EQ(p.length, c.plan.length) << c.what;
  }
}

// Only the name's extension counts, and the files need not exist. An unknown extension and a name
// without one both fall back to application/octet-stream.
TEST(ContentType, ByExtension) {
  EXPECT_EQ(page_content_type("a/index.html"), "text/html");
  EXPECT_EQ(page_content_type("x.css"), "text/css");
  EXPECT_EQ(page_content_type("x.png"), "image/png");
  EXPECT_EQ(page_content_type("index-abc.js"), "text/javascript");
  EXPECT_EQ(page_content_type("x.unknownext"), "application/octet-stream");
  EXPECT_EQ(page_content_type("Makefile"), "application/octet-stream");
}

}  // namespace
}  // namespace parcelora
