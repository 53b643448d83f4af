#pragma once
// A streaming reader of multipart/form-data bodies (RFC 7578 on the framing of RFC 2046).
//
// The body is pushed in as it arrives, piece by piece, and events are pulled out:
//
//   reader.feed(bytes);                     // only after next() said need_more
//   for (auto ev = reader.next(); ev.kind != need_more; ev = reader.next()) ...
//   reader.finish();                        // the body has no more bytes
//
// Each part yields part_begin (its headers), any number of data chunks, then part_end; the form
// ends with end as soon as the close delimiter has been read (the rest of the body is not
// needed), or with error when the body is broken. Data chunks are views into the bytes
// last fed (or, for the few bytes held back at a piece edge, into the reader) and stay valid
// until the next call of feed() or next(). Memory stays bounded by the boundary length and
// the header limit, whatever the size of a part.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parcelora {

enum class MultipartError {
  invalid_boundary,     // empty, too long, or holding a line break
  missing_boundary,     // the body ended before its first delimiter
  truncated_body,       // the body ended before the close delimiter
  header_too_long,      // a part's header block exceeds the limit
  malformed_header,     // a header line without a name and a colon
  malformed_delimiter,  // a delimiter followed by something other than "--" or a line end
};

// The kind's name, e.g. "TruncatedBody", for diagnostics.
std::string_view multipart_error_name(MultipartError error);
// A structured diagnostic text naming the kind, for log lines.
std::string multipart_error_debug(MultipartError error);

struct PartHeaders {
  std::optional<std::string> field_name;    // the "name" parameter of Content-Disposition
  std::optional<std::string> file_name;     // "filename*" when it decodes, else "filename" (%22, %0D, %0A read back)
  std::optional<std::string> content_type;  // the part's Content-Type, unexamined
};

struct MultipartEvent {
  enum class Kind { need_more, part_begin, data, part_end, end, error };
  Kind kind = Kind::need_more;
  const PartHeaders* part = nullptr;  // part_begin: valid until the next part begins
  std::string_view data;              // data: never empty
  MultipartError error{};             // error
};

class MultipartReader {
public:
  static constexpr std::size_t max_boundary_length = 70;  // RFC 2046
  static constexpr std::size_t max_header_block = 16 * 1024;

  explicit MultipartReader(std::string_view boundary);

  // Hands over the next piece of the body. All earlier input must have been consumed (the last
  // next() answered need_more); the bytes must stay valid until the next feed() or finish().
  void feed(std::string_view bytes);
  // The body has ended: the next events drain what is left and end in end or error.
  void finish();
  MultipartEvent next();

  // Bytes held inside the reader (for tests of the memory bound).
  std::size_t held_bytes() const { return pending_.size() + emitted_.size() + header_.size(); }

private:
  enum class State { preamble, data, part_end, after_delimiter, after_dash, padding, expect_lf, headers, epilogue, failed };
  struct Scan {
    std::string_view data;
    bool found = false;
    bool need_more = false;
  };
  static Scan data_scan(std::string_view data) { return {data, false, false}; }
  static Scan found_scan(std::string_view data) { return {data, true, false}; }
  static Scan need_more_scan() { return {{}, false, true}; }

  Scan scan();
  MultipartEvent fail(MultipartError error);
  bool parse_headers(std::string_view block);

  std::string delimiter_;  // CRLF "--" boundary
  State state_ = State::preamble;
  MultipartError error_{};
  std::string_view input_;
  bool finished_ = false;
  std::string pending_;  // a proper prefix of the delimiter seen at the end of the last piece
  std::string emitted_;  // bytes of pending_ given out as data
  std::string header_;   // the header block being gathered, after the delimiter line's CRLF
  PartHeaders part_;
};

// Decodes an RFC 5987 / RFC 2231 extended value: charset'language'percent-encoded bytes.
// UTF-8 (valid) and ISO-8859-1 are understood; anything else gives nothing.
std::optional<std::string> decode_ext_value(std::string_view value);

}  // namespace parcelora
