/*
 * Puts together the AppContext value that carries the window settings, package identity, command
 * grants, assets and icon. create_app_context() fills the configuration first, because the package
 * version is then parsed from the version text stored there. The icon pixels are computed at
 * compile time, and the context refers to them through a span.
 */
#include "config/app_context.h"

#include <charconv>
#include <stdexcept>

#include "config/logo.h"

namespace parcelora {

namespace {
constexpr auto kWindowIcon = logo::draw<32>();
}

std::span<const std::uint8_t, 4096> default_window_icon() { return std::span<const std::uint8_t, 4096>(kWindowIcon); }

// Accepts exactly three dot-separated numbers and throws on anything else.
SemVer parse_semver(const std::string& text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') throw std::runtime_error("invalid version: " + text);
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // Besides a missing or overflowing number, this refuses leading zeros: in "1.02.3" the second
    // part is two characters long and starts with 0, while a lone "0" passes.
    if (ec != std::errc() || next == p || (*p == '0' && next - p > 1))
      throw std::runtime_error("invalid version: " + text);
    p = next;
  }
  // Text after the third number, as in "1.0.0-beta", is refused.
  if (p != end) throw std::runtime_error("invalid version: " + text);
  return v;
}

AppContext create_app_context(EmbeddedAssetTable assets) {
  AppContext ctx;
  ctx.config.product_name = "Parcelora";
  ctx.config.version = "1.0.0";
  ctx.config.identifier = "app.parcelora.parcelora-desktop";

  WindowSettings main_window;
  main_window.title = "Parcelora";
  main_window.width = 900;
  main_window.height = 700;
  ctx.config.windows.push_back(main_window);

  ctx.config.dev_url = "http://localhost:5173";
  ctx.config.frontend_dist = "../dist";
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/64x64.png", "icons/128x128.png",
                             "icons/128x128@2x.png", "icons/icon.ico", "icons/icon.icns"};

  // The table object is copied to the heap, but its span still refers to the same entries.
  ctx.assets = std::make_unique<EmbeddedAssetTable>(assets);

  ctx.package.name = "Parcelora";
  ctx.package.version = parse_semver(ctx.config.version);
  ctx.package.authors = "Parcelora developers <dev@parcelora.app>";
  ctx.package.description = "parcelora";
  ctx.package.package_name = "parcelora-desktop";

  // The framework commands that the desktop page uses; the program's own commands need no grant.
  for (const char* command : {"event_listen", "event_unlisten", "dialog_open"})
    ctx.grants.push_back({"main", command});

  ctx.default_window_icon = WindowIcon{32, 32, default_window_icon()};
  return ctx;
}

AppContext context_thread_main(EmbeddedAssetTable assets) { return create_app_context(assets); }

}  // namespace parcelora
