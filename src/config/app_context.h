#pragma once
// Everything the window framework needs, compiled in and put together once at start-up.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/assets.h"

namespace parcelora {

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  bool visible = true;
  bool resizable = true;
  bool always_on_top = false;
  bool private_browsing = false;
  bool native_drop_handling = true;  // dropped files go to the framework, not to the page
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Framework commands that pages of the application itself may call, per window label.
struct CommandGrant {
  std::string window;
  std::string command;
};

struct WindowIcon {
  unsigned width = 32, height = 32;
  std::span<const std::uint8_t> rgba;  // constant data, never copied
};

struct AppContext {
  AppConfiguration config;
  std::unique_ptr<EmbeddedAssetTable> assets;
  WindowIcon default_window_icon;
  PackageIdentity package;
  std::vector<CommandGrant> grants;
};

// 32 x 32, RGBA, rows from the top: 4096 bytes.
std::span<const std::uint8_t, 4096> default_window_icon();

// Throws std::runtime_error when a compiled-in value does not parse.
AppContext create_app_context(EmbeddedAssetTable assets);
// The body of the context thread.
AppContext context_thread_main(EmbeddedAssetTable assets);

SemVer parse_semver(const std::string& text);

}  // namespace parcelora
