// Times find_delimiter (AVX2 where the CPU has it) against find_delimiter_portable (SSE2) over
// 256 KiB pieces of random bytes and of text, the delimiter absent, as an upload's body reads go.
// Build and run from the repository's root:
//   g++ -O2 -std=c++20 -Isrc bench/delimiter_search.cpp src/service/delimiter_search.cpp -o /tmp/delim && /tmp/delim
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include "service/delimiter_search.h"
using namespace parcelora;
template <class F> double gbps(const std::string& data, const std::string& delim, F f) {
  double best = 0;
  for (int round = 0; round < 7; ++round) {
    std::size_t sink = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) sink += f(data, delim);
    auto t1 = std::chrono::steady_clock::now();
    double s = std::chrono::duration<double>(t1 - t0).count();
    best = std::max(best, 2000.0 * data.size() / s / 1e9);
    if (sink == 1) std::puts("");
  }
  return best;
}
int main() {
  std::mt19937_64 rng(1);
  std::string random(256 * 1024, '\0'), text(256 * 1024, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  const char* words = "the quick brown fox jumps over the lazy dog -- 0123456789\r\n";
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = words[i % 58];
  const std::string delim = "\r\n------WebKitFormBoundary7MA4YWxkTrZu0gW";
  for (auto* kind : {"random", "text"}) {
    const std::string& d = std::string(kind) == "random" ? random : text;
    std::printf("%s: avx2 %.1f GB/s, sse2 %.1f GB/s\n", kind,
                gbps(d, delim, [](auto a, auto b) { return find_delimiter(a, b); }),
                gbps(d, delim, [](auto a, auto b) { return find_delimiter_portable(a, b); }));
  }
}
