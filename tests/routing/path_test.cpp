// Path walking, name segments, query maps and the pages-folder path.
#include <gtest/gtest.h>

#include "service/http_syntax.h"

namespace parcelora {
namespace {

// Walks /api/files/ plus one name, and returns the decoded name. Each step continues where the
// last one stopped, so the calls must follow the order of the segments. A wrong prefix, an
// unusable name and a leftover segment all end as nullopt.
std::optional<std::string> files_name(std::string_view path) {
  PathCursor c(path);
  if (!c.literal("api") || !c.literal("files")) return std::nullopt;
  auto name = c.name();
  // The at_end check is what refuses /api/files/a/b, whose first name segment is fine by itself; a
  // single trailing slash still passes.
  if (!name || !c.at_end()) return std::nullopt;
  return name;
}

bool files_list(std::string_view path) {
  PathCursor c(path);
  return c.literal("api") && c.literal("files") && c.at_end();
}

// Literals match whole segments and respect case, so filesx and API both fail. The leading slash
// is required, and a second trailing slash counts as one more, empty segment.
TEST(PathCursor, LiteralSegmentsAndOneTrailingSlash) {
  struct Case {
    std::string_view path;
    bool matches;
  } cases[] = {
      {"/api/files", true},   {"/api/files/", true}, {"/api/files//", false}, {"/API/files", false},
      {"/api/filesx", false}, {"/api", false},       {"api/files", false},    {"//api/files", false},
  };
  for (const auto& c : cases) EXPECT_EQ(files_list(c.path), c.matches) << c.path;
}

// The path is split before it is decoded, so %2F ends up as a slash inside one name instead of
// starting a new segment; a returned name can therefore contain either kind of slash. A plus stays
// a plus, and a malformed escape such as %zz is kept literally, but bytes that decode to invalid
// UTF-8 give no name.
TEST(PathCursor, NameSegmentIsDecodedAndMustBeUtf8) {
  struct Case {
    std::string_view path;
    std::optional<std::string> name;
  } cases[] = {
      {"/api/files/a.txt", "a.txt"},
      {"/api/files/a.txt/", "a.txt"},
      {"/api/files/r%C3%A9sum%C3%A9%20final.pdf", "r\xC3\xA9sum\xC3\xA9 final.pdf"},
      {"/api/files/a+b", "a+b"},
      {"/api/files/a%2Fb", "a/b"},
      {"/api/files/a%5cb", "a\\b"},
      {"/api/files/100%", "100%"},
      {"/api/files/%zz", "%zz"},
      {"/api/files/%FF", std::nullopt},
      {"/api/files/", std::nullopt},
      {"/api/files//", std::nullopt},
      {"/api/files/a/b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(files_name(c.path), c.name) << c.path;
}

// An absolute target loses its scheme and authority, and one without a path yields "/". The
// question mark belongs to neither half.
TEST(SplitTarget, QueryIsNoPartOfThePath) {
  EXPECT_EQ(split_target("/api/download/a.txt?t=5"), (std::pair<std::string_view, std::string_view>{"/api/download/a.txt", "t=5"}));
  EXPECT_EQ(split_target("/api/files"), (std::pair<std::string_view, std::string_view>{"/api/files", ""}));
  EXPECT_EQ(split_target("http://10.0.0.2:8080/api/scan?mode=send"),
            (std::pair<std::string_view, std::string_view>{"/api/scan", "mode=send"}));
  EXPECT_EQ(split_target("http://10.0.0.2:8080"), (std::pair<std::string_view, std::string_view>{"/", ""}));
  EXPECT_EQ(split_target("*").first, "*");
}

// Unlike in a path, a plus means a space here, and invalid UTF-8 is replaced with U+FFFD instead
// of refused. Each pair splits at its first equals sign, so x=1=2 maps x to 1=2; a key without one
// maps to an empty value, and empty pieces between ampersands are skipped.
TEST(DecodeQuery, FormDecodingLastValueWins) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(decode_query(""), Map{});
  EXPECT_EQ(decode_query("mode=send&mode=receive"), (Map{{"mode", "receive"}}));
  EXPECT_EQ(decode_query("a+b=c%20d&flag&x=1=2"), (Map{{"a b", "c d"}, {"flag", ""}, {"x", "1=2"}}));
  EXPECT_EQ(decode_query("k=%FF"), (Map{{"k", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(decode_query("&&k=v&"), (Map{{"k", "v"}}));
}

TEST(PagesFilePath, TraversalAndOddSegmentsAreRefused) {
  const std::filesystem::path root = "/srv/dist";
  struct Case {
    std::string_view path;
    std::optional<std::filesystem::path> file;
  } cases[] = {
      {"/", root},
      {"/index.html", root / "index.html"},
      {"/assets/app.js", root / "assets" / "app.js"},
      {"/a%20b.txt", root / "a b.txt"},
      {"/assets//x.css", root / "assets" / "x.css"},
      {"/../notes.txt", std::nullopt},
      {"/a%2F..%2Fb", std::nullopt},
      {"/..%2Fetc/passwd", std::nullopt},
      {"/...", std::nullopt},
      {"/C:/x", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a%5Cb", std::nullopt},
      {"/index.html%00.png", std::nullopt},
      {"/%FF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pages_file_path(root, c.path), c.file) << c.path;
}

TEST(MediaType, JsonAndBoundary) {
  EXPECT_TRUE(is_json_media_type("application/json"));
  EXPECT_TRUE(is_json_media_type("Application/JSON; charset=utf-8"));
  EXPECT_FALSE(is_json_media_type("text/plain"));
  EXPECT_FALSE(is_json_media_type("application/vnd.api+json"));
  // The two literals join into a parameter without a value, and that alone keeps the header from
  // counting as JSON.
  EXPECT_FALSE(is_json_media_type("application/json;"  "charset"));
  EXPECT_FALSE(is_json_media_type(""));

  // The parameter's name matches in any case and quotes around its value are removed. The media
  // type itself is not checked, so text/plain yields its boundary as well; an empty boundary
  // counts as none.
  struct Case {
    std::string_view header;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/form-data; boundary=----x1", "----x1"},
      {"multipart/form-data; BOUNDARY=\"a b\"", "a b"},
      {"text/plain; boundary=zz", "zz"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"nonsense", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto mt = parse_media_type(c.header);
    // A header that does not parse and one that lacks the parameter give the same nullopt here.
    EXPECT_EQ(mt ? mt->param("boundary") : std::nullopt, c.boundary) << c.header;
  }
}

// Every byte must qualify: DEL, other control characters and the bytes of an encoded é are
// refused, while empty text passes.
TEST(HeaderText, TabAndPrintableAsciiOnly) {
  EXPECT_TRUE(is_visible_header_text("Mozilla/5.0 (X11)\tx"));
  EXPECT_TRUE(is_visible_header_text(""));
  EXPECT_FALSE(is_visible_header_text("caf\xC3\xA9"));
  EXPECT_FALSE(is_visible_header_text(std::string_view("a\x7f", 2)));
  EXPECT_FALSE(is_visible_header_text(std::string_view("a\x01", 2)));
}

}  // namespace
}  // namespace parcelora
