// Finds the multipart delimiter in body bytes, 64 positions a step with AVX2 where the CPU has it,
// 16 with SSE2 elsewhere on x86 (memchr on other machines). Over 256 KiB pieces without a delimiter,
// AVX2 searches about 20 GB/s and SSE2 about 8.5 (bench/delimiter_search.cpp).
#include "service/delimiter_search.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PARCELORA_X86 1
#endif

namespace parcelora {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Reads delim.size() bytes from `at`, so callers pass only positions where the whole delimiter
// still fits.
bool whole_at(const char* at, std::string_view delim) { return std::memcmp(at, delim.data(), delim.size()) == 0; }

// Candidates of one step as a bit mask over the step's positions: the caller compares each in full.
std::size_t first_of(std::uint64_t mask, const char* base, std::size_t i, std::string_view delim) {
  // Lowest bit first, so the leftmost match wins. With mask 0b1010, position 1 is compared, mask &
  // (mask - 1) leaves 0b1000, then position 3. The zero test also guards __builtin_ctzll, which is
  // undefined for 0.
  while (mask != 0) {
    const auto bit = static_cast<std::size_t>(__builtin_ctzll(mask));
    if (whole_at(base + i + bit, delim)) return i + bit;
    mask &= mask - 1;
  }
  return npos;
}

// The last positions, one at a time.
std::size_t find_tail(const char* base, std::size_t n, std::size_t i, std::string_view delim) {
  const std::size_t d = delim.size();
  while (i + d <= n) {
    // Looks only at starts where the delimiter fits: with n = 10, d = 4 and i = 0 it scans 7
    // bytes, positions 0 to 6. The loop condition keeps this unsigned count from wrapping.
    const void* hit = std::memchr(base + i, delim.front(), n - d + 1 - i);
    if (hit == nullptr) return npos;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (whole_at(base + i, delim)) return i;
    ++i;
  }
  return npos;
}

#ifdef PARCELORA_X86
// A position is a candidate when both the delimiter's first byte and, d - 1 further on, its last
// byte match, which spares most full compares. The target attribute allows AVX2 in this function
// alone, so it may be called only after the CPU check.
__attribute__((target("avx2"))) std::size_t find_avx2(const char* base, std::size_t n, std::string_view delim) {
  const std::size_t d = delim.size();
  const __m256i first = _mm256_set1_epi8(delim.front());
  const __m256i last = _mm256_set1_epi8(delim.back());
  std::size_t i = 0;
  // The furthest load ends at i + 64 + d - 1, which must stay within n: with d = 20 the first step
  // needs 83 bytes. Steps need no overlap, as each tests 64 starting positions and a match may run
  // on past them.
  for (; i + 64 + d - 1 <= n; i += 64) {
    const char* a = base + i;
    const char* b = base + i + d - 1;
    const __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), first),
                                        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), last));
    const __m256i hi =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32)), first),
                         _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32)), last));
    const __m256i any = _mm256_or_si256(lo, hi);
    if (_mm256_testz_si256(any, any)) continue;
    // The casts to 32 bits come first because movemask returns an int: a match at position 31
    // makes it negative, and sign extension would set all the upper bits.
    const std::uint64_t mask = (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32) |
                               static_cast<std::uint32_t>(_mm256_movemask_epi8(lo));
    if (const std::size_t at = first_of(mask, base, i, delim); at != npos) return at;
  }
  return find_tail(base, n, i, delim);
}

std::size_t find_sse2(const char* base, std::size_t n, std::string_view delim) {
  const std::size_t d = delim.size();
  const __m128i first = _mm_set1_epi8(delim.front());
  const __m128i last = _mm_set1_epi8(delim.back());
  std::size_t i = 0;
  // As in find_avx2 with 16 positions: d = 20 needs 35 bytes for one step, and what is left goes
  // to find_tail.
  for (; i + 16 + d - 1 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + d - 1));
    const auto mask = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    if (mask == 0) continue;
    if (const std::size_t at = first_of(mask, base, i, delim); at != npos) return at;
  }
  return find_tail(base, n, i, delim);
}
#endif

}  // namespace

std::size_t find_delimiter_portable(std::string_view text, std::string_view delim) {
  // An empty delimiter must stop here: front() and back() would be undefined on it.
  if (delim.empty() || text.size() < delim.size()) return npos;
#ifdef PARCELORA_X86
  return find_sse2(text.data(), text.size(), delim);
#else
  return find_tail(text.data(), text.size(), 0, delim);
#endif
}

std::size_t find_delimiter(std::string_view text, std::string_view delim) {
  if (delim.empty() || text.size() < delim.size()) return npos;
#ifdef PARCELORA_X86
  // The CPU is asked once, on the first call that gets here; later calls reuse the answer.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return find_avx2(text.data(), text.size(), delim);
#endif
  // Each path returns the leftmost offset or npos, so the choice changes speed, not the result.
  return find_delimiter_portable(text, delim);
}

}  // namespace parcelora
