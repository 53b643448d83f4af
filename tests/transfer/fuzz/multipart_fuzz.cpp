// Fuzz target of the multipart reader: whatever the body and however it is cut into pieces, the
// reader yields the same parts, data and outcome, in a sound order, within its memory bound; and
// whatever file name a part declares, the name it would be stored under is UTF-8 and fits.
//
// Input: one byte picking the boundary, then the body.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string_view>

#include "../multipart_collect.h"
#include "service/log_forms.h"
#include "service/upload_names.h"

using parcelora::MultipartReader;
using parcelora::testing::collect;
using parcelora::testing::Collected;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    __builtin_printf("invariant broken: %s\n", what);
    std::abort();
  }
}

// The stored names of a declared file name: valid UTF-8, within the limit, unchanged when they fit,
// the extension kept when there is room for it.
void check_stored_names(const std::string& declared) {
  const std::string sent = parcelora::lossy_utf8(declared);
  check(parcelora::lossy_utf8(sent) == sent, "repaired name is UTF-8");
  const std::string base = parcelora::upload_base_name(sent);
  check(!base.empty(), "a base name");
  const std::size_t dot = base.rfind('.');
  const std::string extension = dot != std::string::npos && dot != 0 ? base.substr(dot) : std::string();
  for (const std::size_t limit : {std::size_t{255}, std::size_t{40}, std::size_t{16}}) {
    for (const std::uint64_t k : {0ull, 1ull, 12345ull}) {
      const std::string name = parcelora::candidate_name(base, k, limit);
      check(name.size() <= limit, "candidate fits the limit");
      check(!name.empty() && parcelora::lossy_utf8(name) == name, "candidate is UTF-8");
      if (k == 0 && base.size() <= limit) check(name == base, "a name that fits is unchanged");
      if (!extension.empty() && extension.size() + 14 <= limit)
        check(name.size() >= extension.size() && name.ends_with(extension), "extension kept");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view boundaries[] = {"b", "XyZ", "----WebKitFormBoundaryA1b2"};
  const std::string_view boundary = boundaries[data[0] % 3];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  const Collected whole = collect(boundary, body, {});
  check(whole.order_ok, "event order (one piece)");

  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < body.size(); ++i) every.push_back(i);
  const Collected bytewise = collect(boundary, body, every);
  check(bytewise.order_ok, "event order (byte by byte)");
  check(bytewise == whole, "same events byte by byte");

  std::mt19937 rng(static_cast<std::uint32_t>(size * 2654435761u) ^ data[size - 1]);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < body.size(); at += rng() % 17) cuts.push_back(at);  // empty pieces too
  const Collected random = collect(boundary, body, cuts);
  check(random == whole, "same events at random edges");

  const std::size_t bound = boundary.size() * 2 + MultipartReader::max_header_block + 16;
  check(whole.max_held <= bound && bytewise.max_held <= bound && random.max_held <= bound, "memory bound");
  std::size_t bytes = 0;
  for (const auto& part : whole.parts) {
    bytes += part.data.size();
    check(part.complete || &part == &whole.parts.back(), "only the last part may be open");
    check(!whole.ended || part.complete, "an ended form has only complete parts");
  }
  check(bytes <= body.size(), "no more data than body");
  check(whole.ended != whole.error.has_value(), "ends or fails, once");
  for (const auto& part : whole.parts) check_stored_names(part.headers.file_name.value_or("unknown"));
  return 0;
}
