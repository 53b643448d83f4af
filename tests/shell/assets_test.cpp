/*
 * Checks which built-in file answers a request path, and what the application context holds. The
 * fixture compresses small files with Brotli into a sorted entry list. fetch_window_asset then
 * looks paths up in that table: the answered key shows which candidate matched, and the bytes show
 * that decompression worked. The same lookup runs over the generated assets and is compared with
 * the files on disk. Separate tests read the context and the version parser.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>

#include "config/app_context.h"
#include "config/assets.h"

namespace parcelora {
namespace {

// A small table of known files, compressed as the build does it.
class SmallTable : public ::testing::Test {
protected:
  // The entry keeps a raw pointer into packed. storage_ is a list, whose growth leaves earlier
  // strings where they are, so the pointer stays valid as later files are added. A failed ASSERT
  // leaves this helper, not SetUp.
  void add(const std::string& key, const std::string& raw) {
    std::string& packed = storage_.emplace_back(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
    // size goes in as the capacity of packed and comes out as the compressed length. The entry's
    // pointer is taken after the resize below.
    std::size_t size = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(packed.data())));
    packed.resize(size);
    keys_.push_back(key);
    entries_.push_back({keys_.back(), reinterpret_cast<const std::uint8_t*>(packed.data()), size, raw.size()});
    std::sort(entries_.begin(), entries_.end(), [](auto& a, auto& b) { return a.key < b.key; });
  }
  void SetUp() override {
    add("/index.html", "desktop shell");
    add("/mobile.html", "phone shell");
    add("/assets/main-X1.js", "script");
    add("/assets/main-X1.css", "styles");
    add("/assets/logo-X1.png", "\x89PNG");
    add("/docs/index.html", "docs shell");
    add("/caf\xC3\xA9.txt", "utf-8 name");
    // The name holds U+FFFD itself, so a request whose bad byte is repaired finds this key.
    // Without it the request would fall back to "/index.html".
    add("/bad\xEF\xBF\xBD.txt", "replacement name");
  }
  EmbeddedAssetTable table() const { return EmbeddedAssetTable(entries_); }

  std::list<std::string> storage_, keys_;
  std::vector<EmbeddedAsset> entries_;
};

// For "/docs/" the slash is dropped, "/docs" and "/docs.html" are not in the table, and
// "/docs/index.html" answers. A path without a match still gets the desktop shell, so the key is
// what tells a hit from the fallback.
TEST_F(SmallTable, CandidatesInOrder) {
  struct Case {
    const char* path;
    const char* key;
    const char* bytes;
  };
  const Case cases[] = {
      {"", "/index.html", "desktop shell"},
      {"/", "/index.html", "desktop shell"},
      {"/index", "/index.html", "desktop shell"},
      {"/mobile", "/mobile.html", "phone shell"},
      {"/mobile.html", "/mobile.html", "phone shell"},
      {"/mobile.html/", "/mobile.html", "phone shell"},        // one trailing "/" is dropped
      {"/assets/", "/index.html", "desktop shell"},            // no assets.html, no assets/index.html
      {"/docs", "/docs/index.html", "docs shell"},             // the "/index.html" candidate
      {"/docs/", "/docs/index.html", "docs shell"},
      {"/assets/main-X1.js", "/assets/main-X1.js", "script"},
      {"/assets/m%61in-X1.js", "/assets/main-X1.js", "script"},  // percent-encoded letter
      {"/assets/main-X1.JS", "/index.html", "desktop shell"},  // keys match exactly
      {"/favicon.ico", "/index.html", "desktop shell"},        // a name the table does not hold
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "utf-8 name"},
      {"/bad%FF.txt", "/bad\xEF\xBF\xBD.txt", "replacement name"},  // invalid UTF-8 becomes U+FFFD
      {"/%zz", "/index.html", "desktop shell"},                // a broken escape stays literal
      {"//", "/index.html", "desktop shell"},
  };
  const EmbeddedAssetTable t = table();
  for (const Case& c : cases) {
    auto asset = fetch_window_asset(t, c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->key, c.key) << c.path;
    EXPECT_EQ(asset->bytes, c.bytes) << c.path;
  }
}

// The type belongs to the file that answers, not to the path asked for: "/nothing.png" falls back
// to "/index.html" and is text/html.
TEST_F(SmallTable, ContentTypeOfTheFileAnswered) {
  const EmbeddedAssetTable t = table();
  EXPECT_EQ(fetch_window_asset(t, "/")->content_type, "text/html");
  EXPECT_EQ(fetch_window_asset(t, "/assets/main-X1.js")->content_type, "text/javascript");
  EXPECT_EQ(fetch_window_asset(t, "/assets/main-X1.css")->content_type, "text/css");
  EXPECT_EQ(fetch_window_asset(t, "/assets/logo-X1.png")->content_type, "image/png");
  EXPECT_EQ(fetch_window_asset(t, "/nothing.png")->content_type, "text/html");
}

// Compares both ways: each file on disk must be found with its exact bytes, and equal counts then
// leave no room for entries without a file.
TEST(EmbeddedAssets, HoldEveryBuiltFileExactly) {
  namespace fs = std::filesystem;
  const EmbeddedAssetTable table(generated_assets());
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(PARCELORA_DIST_DIR)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + fs::relative(entry.path(), PARCELORA_DIST_DIR).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto asset = fetch_window_asset(table, key);
    ASSERT_TRUE(asset) << key;
    // A missing key would be answered with the fallback page, so an answer alone does not prove
    // that the file is there.
    EXPECT_EQ(asset->key, key);
    EXPECT_TRUE(asset->bytes == raw) << key;
    EXPECT_LE(table.find(key)->size, raw.size() + 16) << key;
  }
  EXPECT_EQ(table.entries().size(), files);
  // An empty folder and an empty table would pass the loop and the count, 0 against 0, so one key
  // is required by name.
  ASSERT_NE(table.find("/index.html"), nullptr);
}

TEST(AppContext, WindowAndIcon) {
  AppContext ctx = create_app_context(EmbeddedAssetTable(generated_assets()));
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowSettings& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Parcelora");
  EXPECT_EQ(w.width, 900);
  EXPECT_EQ(w.height, 700);
  EXPECT_FALSE(w.private_browsing);
  EXPECT_EQ(ctx.package.version.major, 1u);
  EXPECT_EQ(ctx.package.package_name, "parcelora-desktop");
  ASSERT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.default_window_icon.rgba.data(), default_window_icon().data());  // referred to, not copied
  // Indigo at the centre-left edge, transparent in the very corner, white inside the folder.
  auto px = [&](int x, int y) { return &ctx.default_window_icon.rgba[(y * 32 + x) * 4]; };
  // A pixel is four bytes, alpha last, and a row is 32 pixels: px(1, 16) starts at (16 * 32 + 1) *
  // 4 = 2052 of the 4096 bytes.
  EXPECT_EQ(px(0, 0)[3], 0);
  EXPECT_EQ(px(1, 16)[0], 0x63);
  EXPECT_EQ(px(1, 16)[2], 0xf1);
  EXPECT_EQ(px(1, 16)[3], 255);
  EXPECT_EQ(px(16, 24)[0], 0xff);
  for (const char* command : {"event_listen", "event_unlisten", "dialog_open"}) {
    EXPECT_TRUE(std::any_of(ctx.grants.begin(), ctx.grants.end(),
                            [&](const CommandGrant& g) { return g.window == "main" && g.command == command; }))
        << command;
  }
}

TEST(AppContext, SemanticVersion) {
  const SemVer v = parse_semver("1.0.0");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.patch, 0u);
  // Three numbers are required: these have too few or too many parts, a leading zero, a letter or
  // an empty part.
  for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.x", "", "1..0"})
    EXPECT_THROW(parse_semver(bad), std::runtime_error) << bad;
}

}  // namespace
}  // namespace parcelora
