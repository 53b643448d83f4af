/*
 * Pins down the exact text that the naming, header, time and error helpers produce. The pure
 * string helpers are run over tables that pair an input with its expected output, so a changed
 * rule shows up as one failing row. The candidate search depends on what exists on disk and
 * therefore runs in a temporary folder that its fixture rebuilds for each test. The time zone test
 * changes the process environment and has to put it back before it returns.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "service/download_headers.h"
#include "service/os_error.h"
#include "service/state.h"
#include "service/upload_names.h"

namespace parcelora {
namespace {

namespace fs = std::filesystem;

// Both slash kinds separate folders, and only the text after the last one counts. A leading letter
// and colon is dropped as well, so "C:x.exe" gives "x.exe" while "c:" leaves nothing. A result
// that is empty or made up of dots alone becomes "unknown"; ".env" has other characters and stays.
TEST(UploadBaseName, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"},
      {"../../x.exe", "x.exe"},
      {"photos/x.jpg", "x.jpg"},
      {"..\\..\\x.exe", "x.exe"},
      {"photos\\x.jpg", "x.jpg"},
      {"C:\\Users\\me\\x.exe", "x.exe"},
      {"C:x.exe", "x.exe"},
      {"c:", "unknown"},
      {"1:x", "1:x"},  // only a letter makes a drive
      {"a/b\\c/d.txt", "d.txt"},
      {"", "unknown"},
      {".", "unknown"},
      {"..", "unknown"},
      {"...", "unknown"},
      {"dir/", "unknown"},
      {"dir/..", "unknown"},
      {".env", ".env"},
      {"\xE6\x8A\xA5\xE5\x91\x8A.pdf", "\xE6\x8A\xA5\xE5\x91\x8A.pdf"},
  };
  for (const auto& [sent, base] : cases) EXPECT_EQ(upload_base_name(sent), base) << sent;
}

// Every control and bidirectional control is one "_"; the characters around them stay, also the
// neighbours of those ranges.
TEST(WithoutControls, Table) {
  // The literal with a NUL needs its explicit length of 8, since the conversion from a plain
  // literal would stop at "nul". U+0080 takes two bytes (C2 80) yet yields one "_". In C2 7F the
  // second byte does not continue the first, so C2 stays and only 7F is replaced. A sequence cut
  // off at the end passes through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name.txt", "plain name.txt"},
      {"a\nb\r\tc.txt", "a_b__c.txt"},
      {std::string("nul\0.txt", 8), "nul_.txt"},
      {"\x1f\x7f\x20~.txt", "__ ~.txt"},
      {"c1\xC2\x80\xC2\x9F.txt", "c1__.txt"},
      {"nbsp\xC2\xA0\xC2\x7F.txt", "nbsp\xC2\xA0\xC2_.txt"},  // U+00A0 is no control
      {"inv\u202Egnp.exe", "inv_gnp.exe"},
      {"\u202A\u202B\u202C\u202D\u202E", "_____"},
      {"\u2066\u2067\u2068\u2069", "____"},
      {"\u2029\u202F\u2065\u206A", "\u2029\u202F\u2065\u206A"},
      {"\xE6\x8A\xA5\xE5\x91\x8A.pdf", "\xE6\x8A\xA5\xE5\x91\x8A.pdf"},
      {"cut\xE2\x80", "cut\xE2\x80"},
  };
  for (const auto& [sent, stored] : cases) EXPECT_EQ(without_controls(sent), stored) << sent;
}

// Index 0 is the name itself; from 1 on, the number goes before the last dot. A name without an
// extension still gets that dot, hence "README (1).". A leading dot does not start an extension,
// so ".env" is numbered at its end.
TEST(CandidateName, Sequences) {
  struct Case {
    std::string name;
    std::vector<std::string> first;
  };
  const std::vector<Case> cases = {
      {"README", {"README", "README (1).", "README (2)."}},
      {".env", {".env", ".env (1).", ".env (2)."}},
      {"a.tar.gz", {"a.tar.gz", "a.tar (1).gz", "a.tar (2).gz"}},
      {"photo.JPG", {"photo.JPG", "photo (1).JPG", "photo (2).JPG"}},
      {"photo.", {"photo.", "photo (1).", "photo (2)."}},
      {"report.pdf", {"report.pdf", "report (1).pdf", "report (2).pdf"}},
  };
  for (const Case& c : cases) {
    for (std::size_t k = 0; k < c.first.size(); ++k) EXPECT_EQ(candidate_name(c.name, k), c.first[k]) << c.name;
  }
  // This index does not fit in 32 bits, so narrowing it on the way would print a different number.
  EXPECT_EQ(candidate_name("a.txt", 12345678901ULL), "a (12345678901).txt");
}

class UniqueNameTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("parcelora-names-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left if it ended before TearDown; a
    // leftover file would shift the expected numbers.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next query.
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  std::string folder() const { return dir_.string(); }
  fs::path dir_;
};

// The steps build on each other: files created earlier stay and decide the later answers, so their
// order matters.
TEST_F(UniqueNameTest, FirstFreeCandidate) {
  EXPECT_EQ(first_free_candidate(folder(), "report.pdf", 0).name, "report.pdf");
  touch("report.pdf");
  EXPECT_EQ(first_free_candidate(folder(), "report.pdf", 0).name, "report (1).pdf");
  touch("report (1).pdf");
  EXPECT_EQ(first_free_candidate(folder(), "report.pdf", 0).name, "report (2).pdf");
  touch("README");
  EXPECT_EQ(first_free_candidate(folder(), "README", 0).name, "README (1).");
  fs::create_directory(dir_ / "notes.txt");  // a folder counts as taken
  EXPECT_EQ(first_free_candidate(folder(), "notes.txt", 0).name, "notes (1).txt");
  fs::create_symlink(dir_ / "missing-target", dir_ / "dangling.txt");  // links are followed
  // The link's target does not exist, so the query finds nothing and calls the name free, although
  // the link occupies it. A free candidate is thus no promise that an exclusive creation will
  // succeed.
  EXPECT_EQ(first_free_candidate(folder(), "dangling.txt", 0).name, "dangling.txt");
  // A later start skips the candidates before it, taken or not.
  EXPECT_EQ(first_free_candidate(folder(), "report.pdf", 1).name, "report (2).pdf");
  // The index counts from the plain name, not from the start value, so a free candidate 3 reports
  // 3 and not 0.
  EXPECT_EQ(first_free_candidate(folder(), "report.pdf", 3).index, 3u);
  // A folder given with a trailing separator joins the same way.
  EXPECT_EQ(first_free_candidate(folder() + "/", "report.pdf", 0).name, "report (2).pdf");
}

TEST(LocalTimeString, Form) {
  const std::string t = local_time_string();
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << t;
}

// Under fixed zones far from UTC (and on both sides of it), the text is that zone's wall clock.
TEST(LocalTimeString, FollowsTheTimeZone) {
  const char* saved = std::getenv("TZ");
  // The copy is needed because setenv may invalidate the pointer from getenv. An empty optional
  // records that TZ was unset, which differs from being set to an empty string.
  const std::optional<std::string> old_tz = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* tz;
    long offset_seconds;  // east of UTC
  } cases[] = {{"XST-9:30", 9 * 3600 + 1800}, {"YST+11", -11 * 3600}};
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // Adds the offset by hand and formats the result as UTC. gmtime_r does not apply the TZ
    // setting, so the expected text stays independent of the zone conversion being tested.
    const auto utc_form = [&](std::time_t t) {
      t += c.offset_seconds;
      std::tm tm{};
      ::gmtime_r(&t, &tm);
      char text[32];
      // strftime returns the number of characters written without the terminator, here 19, which
      // becomes the string's length.
      return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm));
    };
    // The clock may tick during the call, so the times on both sides are taken and a match with
    // either one passes.
    const std::time_t before = std::time(nullptr);
    const std::string got = local_time_string();
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(got == utc_form(before) || got == utc_form(after)) << c.tz << ": " << got << " vs " << utc_form(before);
  }
  // TZ belongs to the whole process, so later tests would otherwise run in the last zone of the
  // table. The tzset call makes the C library read the restored value.
  if (old_tz) ::setenv("TZ", old_tz->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(PercentEncode, Table) {
  // Letters, digits and "-._~" stay; other bytes become "%" and two uppercase hex digits, one
  // group per byte, so a three-byte character gives three groups. A space is "%20", not "+".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b.txt", "a%20b.txt"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"(1)!*'", "%281%29%21%2A%27"},
      {"\xE6\x8A\xA5\xE5\x91\x8A.pdf", "%E6%8A%A5%E5%91%8A.pdf"},
      {"100%\"/\\", "100%25%22%2F%5C"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

// The extension is compared with its case, so "report.PDF" falls back to the generic type, as do
// ".pdf" (a leading dot only) and "a.pdf." (nothing after the last dot). The iPhone and iPad
// agents get the generic type even for known extensions. The Android agent also contains "Mobile"
// but keeps the real type, so that word must not decide.
TEST(ContentTypeForName, Table) {
  const std::optional<std::string> desktop = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0";
  const std::optional<std::string> iphone = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Mobile/15E148";
  const std::optional<std::string> ipad = "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)";
  const std::optional<std::string> android = "Mozilla/5.0 (Linux; Android 14) Mobile Safari/537.36";
  struct Case {
    std::string name;
    std::optional<std::string> agent;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"report.pdf", desktop, "application/pdf"},
      {"report.pdf", std::nullopt, "application/pdf"},
      {"report.pdf", android, "application/pdf"},
      {"report.pdf", iphone, "application/octet-stream"},
      {"photo.png", ipad, "application/octet-stream"},
      {"report.PDF", desktop, "application/octet-stream"},
      {"photo.Jpg", desktop, "application/octet-stream"},
      {".pdf", desktop, "application/octet-stream"},
      {"archive.tar.gz", desktop, "application/octet-stream"},
      {"README", desktop, "application/octet-stream"},
      {"photo.jpeg", desktop, "image/jpeg"},
      {"photo.jpg", desktop, "image/jpeg"},
      {"a.png", desktop, "image/png"},
      {"a.doc", desktop, "application/msword"},
      {"a.xls", desktop, "application/vnd.ms-excel"},
      {"a.docx", desktop, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.xlsx", desktop, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"a.pdf.", desktop, "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(download_content_type(c.name, c.agent), c.type) << c.name;
}

TEST(OsErrorForms, MessageAndDebug) {
  // The numbers and message texts expected here are those of Linux.
  EXPECT_EQ(os_error_message(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_debug(ENOSPC), "Os { code: 28, kind: StorageFull, message: \"No space left on device\" }");
}

}  // namespace
}  // namespace parcelora
