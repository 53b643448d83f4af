// Stored names within the file system's name limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "service/upload_names.h"

namespace parcelora {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

const std::string cjk = "\xE6\x8A\xA5";  // three bytes

// The stem gives way while the number and extension stay whole. With a limit of 255, " (1)" and
// ".txt" take 8 bytes and leave 247. Three-byte characters are never split: 251 bytes of room hold
// 83 of them (249 bytes). If the extension alone is too long, the name is cut as if it had none,
// so its numbered form ends in a dot.
TEST(CandidateNameWithinLimit, Table) {
  struct Case {
    const char* what;
    std::string name;
    std::uint64_t k;
    std::size_t limit;
    std::string expected;
  };
  // Adding " (1)" to these 251 bytes gives exactly 255, so nothing is cut; " (10)" is one byte
  // longer and costs one "a".
  const std::string a251 = repeat("a", 247) + ".txt";
  const std::string a255 = repeat("a", 251) + ".txt";
  const std::vector<Case> cases = {
      {"fits: unchanged", "report.pdf", 0, 255, "report.pdf"},
      {"fits exactly", a255, 0, 255, a255},
      {"251 bytes, first number", a251, 1, 255, repeat("a", 247) + " (1).txt"},
      {"251 bytes, two-digit number", a251, 10, 255, repeat("a", 246) + " (10).txt"},
      {"255 bytes, first number", a255, 1, 255, repeat("a", 247) + " (1).txt"},
      {"86 CJK characters", repeat(cjk, 86) + ".txt", 0, 255, repeat(cjk, 83) + ".txt"},
      {"86 CJK characters, first number", repeat(cjk, 86) + ".txt", 1, 255, repeat(cjk, 82) + " (1).txt"},
      {"cut falls inside a character", "a" + repeat(cjk, 10) + ".txt", 0, 12, "a" + repeat(cjk, 2) + ".txt"},
      {"no extension", repeat("b", 300), 0, 255, repeat("b", 255)},
      {"no extension, numbered", repeat("b", 300), 2, 255, repeat("b", 250) + " (2)."},
      {"leading dot only", "." + repeat("e", 300), 1, 255, "." + repeat("e", 249) + " (1)."},
      {"inner dots stay in the stem", "a.tar" + repeat("r", 300) + ".gz", 0, 20, "a.tar" + repeat("r", 12) + ".gz"},
      {"extension leaves no room: whole name cut", "a." + repeat("x", 300), 0, 255, "a." + repeat("x", 253)},
      {"extension leaves no room, numbered", "a." + repeat("x", 300), 1, 255, "a." + repeat("x", 248) + " (1)."},
  };
  for (const Case& c : cases) {
    const std::string got = candidate_name(c.name, c.k, c.limit);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_LE(got.size(), c.limit) << c.what;
  }
}

TEST(NameLimit, AsksTheFileSystem) {
  const std::string tmp = fs::temp_directory_path().string();
  EXPECT_EQ(name_limit(tmp), static_cast<std::size_t>(::pathconf(tmp.c_str(), _PC_NAME_MAX)));
  // pathconf reports failure as -1, which would turn into a huge limit if cast to size_t, so a
  // folder that does not exist has to yield 255 instead.
  EXPECT_EQ(name_limit("/no/such/folder/here"), 255u);
}

// The candidate search stays within the folder's limit, so a long name is stored again and again.
TEST(UniqueFileName, LongNamesGetNumberedNamesThatFit) {
  const fs::path dir = fs::temp_directory_path() / ("parcelora-long-names-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::size_t limit = name_limit(dir.string());
  // The first name fills the limit exactly; the second has 86 * 3 + 4 = 262 bytes.
  for (const std::string& name : {repeat("a", limit - 4) + ".txt", repeat(cjk, 86) + ".txt"}) {
    for (int i = 0; i < 3; ++i) {
      const std::string stored = first_free_candidate(dir.string(), name, 0).name;
      ASSERT_LE(stored.size(), limit);
      // Creating the file shows that the file system accepts the name, and it makes that candidate
      // taken, so the next round has to find another.
      ASSERT_TRUE(std::ofstream(dir / stored).good()) << stored;
    }
  }
  // Two names times three rounds. A repeated candidate would reopen an existing file without an
  // error, and only this count would show it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 6);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace parcelora
