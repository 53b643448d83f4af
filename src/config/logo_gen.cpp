// Writes the product logo at one size as a PAM (RGB_ALPHA) image on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/logo.h"

namespace {
template <std::size_t N>
int write() {
  // Static storage keeps the pixels off the stack; at size 256 they take 256 * 256 * 4 = 262,144
  // bytes.
  static const auto px = parcelora::logo::draw<N>();
  std::printf("P7\nWIDTH %zu\nHEIGHT %zu\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", N, N);
  std::fwrite(px.data(), 1, px.size(), stdout);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  // The size is a template argument, so each accepted one needs its own line below. A missing
  // argument becomes "", matches none and ends in the usage text.
  const char* size = argc > 1 ? argv[1] : "";
  if (!std::strcmp(size, "16")) return write<16>();
  if (!std::strcmp(size, "24")) return write<24>();
  if (!std::strcmp(size, "32")) return write<32>();
  if (!std::strcmp(size, "48")) return write<48>();
  if (!std::strcmp(size, "64")) return write<64>();
  if (!std::strcmp(size, "128")) return write<128>();
  if (!std::strcmp(size, "256")) return write<256>();
  std::fprintf(stderr, "usage: logo_gen 16|24|32|48|64|128|256\n");
  return 2;
}
