// Build tool: compresses every file under the pages folder with Brotli and writes them as one
// C++ source holding the sorted asset table.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// Makes a key fit for a C++ string literal. Other bytes become three-digit octal, 0xC3 giving
// \303; an octal escape ends after three digits, whereas a hex escape would swallow hex digits
// that follow it.
std::string escape_key(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: asset_gen DIST_DIR OUTPUT.cpp\n";
    return 2;
  }
  const fs::path dist = argv[1];
  struct File {
    std::string key;
    fs::path path;
  };
  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // generic_string() gives forward slashes on every platform, so assets/a.js under the folder
    // becomes "/assets/a.js".
    files.push_back({"/" + fs::relative(entry.path(), dist).generic_string(), entry.path()});
  }
  // EmbeddedAssetTable::find() searches by halves and needs this byte order. Sorting also makes
  // the output independent of the order in which the folder is listed.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  // The window's lookup falls back to "/index.html", so a table without it is refused here.
  if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; })) {
    std::cerr << "asset_gen: " << dist << " holds no index.html; build the pages first\n";
    return 1;
  }

  std::ostringstream src;
  src << "// Generated from the pages folder at build time.\n#include \"config/assets.h\"\n\n"
         "namespace parcelora {\nnamespace {\n";
  // Compressed and raw size per file, at the same index as in files; the entry table written by
  // the second loop needs both.
  std::vector<std::pair<std::size_t, std::size_t>> sizes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string raw = read_all(files[i].path);
    std::string packed = compress(raw);
    sizes.emplace_back(packed.size(), raw.size());
    src << "alignas(8) const std::uint8_t asset_" << i << "[] = {";
    for (std::size_t j = 0; j < packed.size(); ++j) {
      if (j % 24 == 0) src << "\n";
      // Through unsigned char, or a byte such as 0xFF could turn negative and print as a huge
      // number; then to unsigned, so that it prints as a number and not as a character.
      src << static_cast<unsigned>(static_cast<unsigned char>(packed[j])) << ',';
    }
    // C++ has no zero-length arrays, so a filler element stands in while the recorded size stays
    // 0.
    if (packed.empty()) src << "0";
    src << "\n};\n";
  }
  src << "const EmbeddedAsset entries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    src << "  {\"" << escape_key(files[i].key) << "\", asset_" << i << ", " << sizes[i].first << ", "
        << sizes[i].second << "},\n";
  src << "};\n}  // namespace\n\nstd::span<const EmbeddedAsset> generated_assets() { return entries; }\n\n"
         "}  // namespace parcelora\n";

  // Written through a temporary so an interrupted build leaves no half file behind.
  const fs::path out = argv[2];
  const fs::path tmp = out.string() + ".tmp";
  {
    // The stream's scope ends before the rename, so the file is closed by the time it takes its
    // final name.
    std::ofstream o(tmp, std::ios::binary);
    o << src.str();
    if (!o) {
      std::cerr << "asset_gen: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, out);
  return 0;
}
