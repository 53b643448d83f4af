#pragma once
// The built pages, compiled into the program Brotli-compressed, and the window's lookup in them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parcelora {

struct EmbeddedAsset {
  std::string_view key;  // "/" + the file's path inside the pages folder
  const std::uint8_t* data;
  std::size_t size;       // compressed
  std::size_t raw_size;   // decompressed
};

// References to the constant entries, sorted by key.
class EmbeddedAssetTable {
public:
  explicit EmbeddedAssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}
  const EmbeddedAsset* find(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

private:
  std::span<const EmbeddedAsset> entries_;
};

// The table generated from dist/ at build time.
std::span<const EmbeddedAsset> generated_assets();

struct WindowAsset {
  std::string key;  // the entry that answered
  std::string bytes;
  std::string content_type;
};

// Which key answers a request path (decoded as the window does); nullopt only for a table
// without "/index.html".
std::optional<std::string> resolve_window_asset_key(const EmbeddedAssetTable& table, std::string_view path);
std::optional<WindowAsset> fetch_window_asset(const EmbeddedAssetTable& table, std::string_view path);

std::string content_type_for(std::string_view key);
// Percent-decodes, then reads the bytes as UTF-8 with invalid sequences as U+FFFD.
std::string percent_decode_lossy(std::string_view text);
std::string utf8_lossy(std::string_view bytes);

}  // namespace parcelora
