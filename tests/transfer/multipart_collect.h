#pragma once
// Runs a multipart body through the reader in given pieces and gathers what it yields, with the
// data of each part joined, so runs over different piece edges compare equal.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/multipart.h"

namespace parcelora::testing {

struct CollectedPart {
  PartHeaders headers;
  std::string data;
  bool complete = false;  // its part_end was seen
};

struct Collected {
  std::vector<CollectedPart> parts;
  std::optional<MultipartError> error;
  bool ended = false;
  bool order_ok = true;       // events came in the order begin, data*, end
  std::size_t max_held = 0;   // the most bytes the reader held at once
};

inline bool same_headers(const PartHeaders& a, const PartHeaders& b) {
  return a.field_name == b.field_name && a.file_name == b.file_name && a.content_type == b.content_type;
}

inline bool operator==(const Collected& a, const Collected& b) {
  if (a.parts.size() != b.parts.size() || a.error != b.error || a.ended != b.ended) return false;
  for (std::size_t i = 0; i < a.parts.size(); ++i) {
    const auto &x = a.parts[i], &y = b.parts[i];
    if (!same_headers(x.headers, y.headers) || x.data != y.data || x.complete != y.complete) return false;
  }
  return true;
}

// Feeds body cut at the given ascending offsets (each piece copied into storage of its own, so a
// view that outlives its piece is caught by the sanitizers).
inline Collected collect(std::string_view boundary, std::string_view body, const std::vector<std::size_t>& cuts) {
  MultipartReader reader(boundary);
  Collected out;
  bool in_part = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t end = i < cuts.size() ? std::min(cuts[i], body.size()) : body.size();
    std::string piece(body.substr(start, end > start ? end - start : 0));
    start = std::max(start, end);
    reader.feed(piece);
    if (i == cuts.size()) reader.finish();
    for (;;) {
      const MultipartEvent ev = reader.next();
      out.max_held = std::max(out.max_held, reader.held_bytes());
      using Kind = MultipartEvent::Kind;
      if (ev.kind == Kind::need_more) break;
      if (ev.kind == Kind::error) {
        out.error = ev.error;
        return out;
      }
      if (ev.kind == Kind::end) {
        if (in_part) out.order_ok = false;
        out.ended = true;
        return out;
      }
      if (ev.kind == Kind::part_begin) {
        if (in_part) out.order_ok = false;
        in_part = true;
        out.parts.push_back({*ev.part, {}, false});
      } else if (ev.kind == Kind::data) {
        if (!in_part || ev.data.empty()) out.order_ok = false;
        if (in_part) out.parts.back().data.append(ev.data);
      } else if (ev.kind == Kind::part_end) {
        if (!in_part) out.order_ok = false;
        in_part = false;
        if (!out.parts.empty()) out.parts.back().complete = true;
      }
    }
  }
  // The reader must not ask for more after finish().
  out.order_ok = false;
  return out;
}

}  // namespace parcelora::testing
