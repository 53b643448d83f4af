#include "service/delimiter_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace parcelora {
namespace {

using Search = std::size_t (*)(std::string_view, std::string_view);
constexpr Search searches[] = {find_delimiter, find_delimiter_portable};

const std::string delim = "\r\n--------------------------3f2a9c0b1d4e5f67";

// Fillers that make the vector tests pass often: the delimiter's first and last byte at the
// distance of the delimiter, with a wrong byte between.
std::string near_misses(std::size_t n) {
  std::string miss = delim;
  miss[delim.size() / 2] = 'x';
  std::string out;
  while (out.size() < n) out += miss;
  out.resize(n);
  return out;
}

// The delimiter at every offset of texts whose lengths cross the edges of 16- and 64-byte
// steps and of the byte-wise tail, on fillers of no, some and many candidates.
TEST(DelimiterSearch, FindsTheFirstOccurrenceAtEveryOffset) {
  std::mt19937 rng(3);
  for (Search find : searches) {
    for (const int filler : {0, 1, 2}) {
      for (std::size_t length : {delim.size(), delim.size() + 1, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                 std::size_t{127}, std::size_t{130}, std::size_t{200}, std::size_t{333}}) {
        for (std::size_t at = 0; at + delim.size() <= length; ++at) {
          std::string text = filler == 2 ? near_misses(length) : std::string(length, filler == 0 ? 'q' : '\r');
          if (filler == 1)
            for (char& c : text) c = static_cast<char>(rng());
          text.replace(at, delim.size(), delim);
          ASSERT_EQ(find(text, delim), std::string_view(text).find(delim)) << "length " << length << " at " << at;
          // A later, second occurrence never hides the first.
          const std::string twice = text + delim;
          ASSERT_EQ(find(twice, delim), std::string_view(twice).find(delim));
        }
      }
    }
  }
}

TEST(DelimiterSearch, NothingWhenAbsentCutOrTooShort) {
  for (Search find : searches) {
    EXPECT_EQ(find("", delim), std::string_view::npos);
    EXPECT_EQ(find(delim.substr(1), delim), std::string_view::npos);
    for (std::size_t n : {std::size_t{0}, std::size_t{100}, std::size_t{4096}}) {
      // Cut at the text's end: only a whole delimiter counts.
      const std::string text = near_misses(n) + delim.substr(0, delim.size() - 1);
      EXPECT_EQ(find(text, delim), std::string_view(text).find(delim)) << n;
    }
    EXPECT_EQ(find("abc", "b"), 1u);  // a one-byte delimiter is its own first and last byte
  }
}

// Random texts over a small alphabet hold many partial delimiters; both searches agree with a
// plain search everywhere.
TEST(DelimiterSearch, AgreesWithAPlainSearchOnRandomText) {
  std::mt19937 rng(11);
  const std::string small_delim = "\r\n--ab";
  for (int round = 0; round < 2000; ++round) {
    std::string text(rng() % 300, '\0');
    for (char& c : text) c = "\r\n-ab"[rng() % 5];
    for (Search find : searches) ASSERT_EQ(find(text, small_delim), std::string_view(text).find(small_delim)) << text;
  }
}

}  // namespace
}  // namespace parcelora
