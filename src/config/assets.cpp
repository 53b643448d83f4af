/*
 * Looks up pages in a sorted table of Brotli-compressed entries and unpacks the one that answers a
 * request path. fetch_window_asset first has resolve_window_asset_key turn the path into a key the
 * table holds, then decompresses that entry and picks a content type from the key. Nothing is
 * cached, so each fetch decompresses again.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "service/http_syntax.h"
#include "service/log_forms.h"

namespace parcelora {

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
  // The binary search needs entries_ sorted by key; in an unsorted table, keys that are present
  // could look absent.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : types)
    if (key.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

std::optional<std::string> resolve_window_asset_key(const EmbeddedAssetTable& table, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = lossy_utf8(percent_decode(path));
  if (decoded.empty())
    decoded = "index.html";
  else if (decoded.front() == '/')
    decoded.erase(0, 1);
  // The first match wins: "/about/" becomes "about" and tries "/about", "/about.html" and
  // "/about/index.html", then falls back to "/index.html", so an unknown path gets the start page.
  for (const std::string& candidate :
       {decoded, decoded + ".html", decoded + "/index.html", std::string("index.html")}) {
    std::string key = "/" + candidate;
    if (table.find(key)) return key;
  }
  return std::nullopt;
}

std::optional<WindowAsset> fetch_window_asset(const EmbeddedAssetTable& table, std::string_view path) {
  auto key = resolve_window_asset_key(table, path);
  if (!key) return std::nullopt;
  const EmbeddedAsset* entry = table.find(*key);
  WindowAsset asset{*key, std::string(entry->raw_size, '\0'), content_type_for(*key)};
  std::size_t out_size = asset.bytes.size();
  // The buffer holds exactly raw_size bytes: longer output fails to decode, shorter output fails
  // the comparison.
  if (BrotliDecoderDecompress(entry->size, entry->data, &out_size,
                              reinterpret_cast<std::uint8_t*>(asset.bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != entry->raw_size)
    return std::nullopt;
  return asset;
}

}  // namespace parcelora
