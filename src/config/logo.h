#pragma once
// The product logo drawn in code: a white folder bearing two opposite horizontal arrows on an
// indigo (#6366f1) square with curved corners. RGBA, 8 bits a channel, rows from the top.
#include <array>
#include <cstddef>
#include <cstdint>

namespace parcelora::logo {

struct Rgb {
  int r, g, b;
};
inline constexpr Rgb kIndigo{0x63, 0x66, 0xf1};
inline constexpr Rgb kWhite{0xff, 0xff, 0xff};

// Inside a rectangle with rounded corners, in unit coordinates.
constexpr bool in_round_rect(double x, double y, double x0, double y0, double x1, double y1, double r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  double cx = x < x0 + r ? x0 + r : (x > x1 - r ? x1 - r : x);
  double cy = y < y0 + r ? y0 + r : (y > y1 - r ? y1 - r : y);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// An arrow along y = cy from the tail x to the tip x (either direction).
constexpr bool in_arrow(double x, double y, double tail, double tip, double cy) {
  const double shaft = 0.035, head = 0.1, head_len = 0.11;
  const double dir = tip > tail ? 1.0 : -1.0;
  const double base = tip - dir * head_len;  // where the head begins
  const double along = (x - tail) * dir;
  const double dy = y > cy ? y - cy : cy - y;
  if (along >= 0 && (base - tail) * dir >= along && dy <= shaft) return true;
  const double into = (x - base) * dir;  // 0 at the head's base, head_len at the tip
  return into >= 0 && into <= head_len && dy <= head * (1.0 - into / head_len);
}

// 0 transparent, 1 background, 2 folder, 3 arrow.
constexpr int shape_at(double x, double y) {
  if (!in_round_rect(x, y, 0, 0, 1, 1, 0.2)) return 0;
  const bool folder = in_round_rect(x, y, 0.16, 0.30, 0.84, 0.80, 0.06) ||
                      in_round_rect(x, y, 0.16, 0.22, 0.46, 0.36, 0.05);
  if (!folder) return 1;
  if (in_arrow(x, y, 0.30, 0.72, 0.47) || in_arrow(x, y, 0.70, 0.28, 0.65)) return 3;
  return 2;
}

template <std::size_t N>
constexpr std::array<std::uint8_t, N * N * 4> draw() {
  constexpr int ss = 4;  // samples per axis for smooth edges
  std::array<std::uint8_t, N * N * 4> px{};
  for (std::size_t row = 0; row < N; ++row) {
    for (std::size_t col = 0; col < N; ++col) {
      int covered = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          const double x = (static_cast<double>(col) + (sx + 0.5) / ss) / N;
          const double y = (static_cast<double>(row) + (sy + 0.5) / ss) / N;
          const int s = shape_at(x, y);
          if (s == 0) continue;
          const Rgb c = s == 2 ? kWhite : kIndigo;
          ++covered;
          r += c.r;
          g += c.g;
          b += c.b;
        }
      }
      std::uint8_t* p = &px[(row * N + col) * 4];
      if (covered) {
        p[0] = static_cast<std::uint8_t>(r / covered);
        p[1] = static_cast<std::uint8_t>(g / covered);
        p[2] = static_cast<std::uint8_t>(b / covered);
        p[3] = static_cast<std::uint8_t>(covered * 255 / (ss * ss));
      }
    }
  }
  return px;
}

}  // namespace parcelora::logo
