#include "service/multipart.h"

#include <gtest/gtest.h>

#include <random>

#include "multipart_collect.h"

namespace parcelora {
namespace {

using testing::collect;
using testing::Collected;

// These 37 characters begin with dashes themselves, so a delimiter line opens with six dashes, and
// the full delimiter with its leading CRLF and "--" is 41 bytes.
constexpr std::string_view kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

// headers must end each of its lines with CRLF, since only the blank line is added here. The CRLF
// after data belongs to the delimiter that follows, so it must not show up in the part's data.
std::string part(std::string_view headers, std::string_view data) {
  return "--" + std::string(kBoundary) + "\r\n" + std::string(headers) + "\r\n" + std::string(data) + "\r\n";
}
// No CRLF follows, so a body ends right at the two dashes unless a test adds more.
std::string closing() { return "--" + std::string(kBoundary) + "--"; }

// The name goes between the quotes as it is; a quote inside it would end the parameter early.
std::string file_part(std::string_view name, std::string_view data) {
  return part("Content-Disposition: form-data; name=\"file\"; filename=\"" + std::string(name) +
                  "\"\r\nContent-Type: application/octet-stream\r\n",
              data);
}

// With no cuts, collect feeds the body once and calls finish() before it asks for the first event.
Collected whole(std::string_view body, std::string_view boundary = kBoundary) { return collect(boundary, body, {}); }

TEST(Multipart, TwoFilePartsWithHeaders) {
  // The length 7 is given because the data starts with a NUL, at which a plain literal would stop.
  // The bytes also hold CRLF and two dashes, as a delimiter does, and end in a CR that meets the
  // CRLF of the real one.
  const std::string body = file_part("a.txt", "hello") + file_part("b.bin", std::string("\0\r\n--x\r", 7)) + closing() + "\r\n";
  const Collected c = whole(body);
  ASSERT_TRUE(c.ended);
  ASSERT_TRUE(c.order_ok);
  ASSERT_EQ(c.parts.size(), 2u);
  EXPECT_EQ(c.parts[0].headers.field_name, "file");
  EXPECT_EQ(c.parts[0].headers.file_name, "a.txt");
  EXPECT_EQ(c.parts[0].headers.content_type, "application/octet-stream");
  EXPECT_EQ(c.parts[0].data, "hello");
  EXPECT_EQ(c.parts[1].data, std::string("\0\r\n--x\r", 7));
  EXPECT_TRUE(c.parts[1].complete);
}

// Every cut into two pieces and a byte-by-byte feed give what one piece gives; the delimiter is
// thereby cut across every possible edge, also between CR and LF of the delimiter line.
TEST(Multipart, SameEventsWhateverThePieceEdges) {
  // The bodies cover text before and after the form, data that ends in CRLF, data that holds CRLF,
  // "--" and the first ten boundary characters, an empty part, and runs of CR. The last one ends
  // in an error, which must also be the same for every cutting.
  const std::vector<std::string> bodies = {
      "preamble text\r\n" + file_part("a.txt", "line1\r\nline2\r\n") + part("Content-Disposition: form-data; name=\"note\"\r\n", "hi") +
          closing() + "\r\nepilogue",
      file_part("x", "\r\n--" + std::string(kBoundary.substr(0, 10)) + "\r\r\n-") + closing(),
      file_part("empty", "") + file_part("crs", "\r\r\r\n\r\n-") + closing(),
      file_part("cut", "data") + "--" + std::string(kBoundary),  // missing close delimiter
  };
  for (const std::string& body : bodies) {
    const Collected reference = whole(body);
    // Comparing two Collected leaves out order_ok and max_held, so these need checks of their own.
    ASSERT_TRUE(reference.order_ok);
    // Both ends are included: cut 0 makes the first piece empty, and a cut at body.size() leaves
    // an empty last one.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      EXPECT_EQ(collect(kBoundary, body, {cut}), reference) << "cut at " << cut;
    }
    // Cuts at 1 to size - 1 give pieces of one byte each; a 3-byte body is cut at 1 and 2.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < body.size(); ++i) every.push_back(i);
    const Collected bytewise = collect(kBoundary, body, every);
    EXPECT_EQ(bytewise, reference);
    EXPECT_LT(bytewise.max_held, 512u);  // the delimiter and one small header block
  }
}

TEST(Multipart, RandomPiecesOfALargePartKeepTheBytes) {
  // The fixed seed gives the same data and cuts on each run.
  std::mt19937 rng(7);
  std::string data(300000, '\0');
  for (char& c : data) c = "\r\n-ab"[rng() % 5];  // many near-delimiters
  const std::string body = file_part("big", data) + closing();
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < body.size(); at += 1 + rng() % 5000) cuts.push_back(at);
  const Collected c = collect(kBoundary, body, cuts);
  ASSERT_TRUE(c.ended);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(c.parts[0].data, data);
  // 2 * 37 + 16 is 90 bytes, a bound that depends on the boundary and not on the 300000 bytes of
  // data, so a reader that gathered the part would fail here.
  EXPECT_LT(c.max_held, 2 * kBoundary.size() + 16);
}

// The delimiter at every offset of a piece, with near-misses (first and last byte right) around it.
TEST(Multipart, DelimiterFoundAtEveryOffset) {
  const std::string delimiter = "\r\n--" + std::string(kBoundary);
  // As long as the delimiter: CR, 39 times q, then its last character. A search that compares only
  // the two ends would take it for a match.
  const std::string near_miss = "\r" + std::string(delimiter.size() - 2, 'q') + delimiter.back();
  for (std::size_t offset = 0; offset < 80; ++offset) {
    std::string data;
    while (data.size() < offset) data += near_miss;
    // The loop adds whole near-misses, so the surplus is cut off. Offset 50 gets two of them, 82
    // bytes, and keeps one and the first nine bytes of the next, directly before the real
    // delimiter.
    data.resize(offset);
    const Collected c = whole(file_part("a", data) + closing());
    ASSERT_TRUE(c.ended) << offset;
    EXPECT_EQ(c.parts.at(0).data, data) << offset;
  }
}

TEST(Multipart, PreambleAndEpilogueAreIgnored) {
  // The second preamble line starts with two dashes but not with the boundary, so it must neither
  // open a part nor count as a malformed delimiter.
  const std::string body = "This is the preamble.\r\n--not-it\r\n" + file_part("a", "1") + closing() +
                           "\r\nanything at all, even --" + std::string(kBoundary) + "\r\n";
  const Collected c = whole(body);
  ASSERT_TRUE(c.ended);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(c.parts[0].data, "1");
}

// The reader is driven by hand because collect calls finish() before it drains the last piece,
// which would hide whether the end event had to wait for it.
TEST(Multipart, EndsAtTheCloseDelimiterWithoutWaitingForTheBodyEnd) {
  MultipartReader reader(kBoundary);
  const std::string body = file_part("a", "1") + closing();
  reader.feed(body);
  EXPECT_EQ(reader.next().kind, MultipartEvent::Kind::part_begin);
  EXPECT_EQ(reader.next().kind, MultipartEvent::Kind::data);
  EXPECT_EQ(reader.next().kind, MultipartEvent::Kind::part_end);
  EXPECT_EQ(reader.next().kind, MultipartEvent::Kind::end);  // no finish() yet
}

TEST(Multipart, FormWithoutParts) {
  // A close delimiter alone is a valid form with no parts, unlike the empty body in BrokenBodies,
  // which is an error.
  const Collected c = whole(closing());
  EXPECT_TRUE(c.ended);
  EXPECT_TRUE(c.parts.empty());
}

TEST(Multipart, TransportPaddingAfterDelimiter) {
  const std::string body = "--" + std::string(kBoundary) + " \t\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n" + closing();
  const Collected c = whole(body);
  ASSERT_TRUE(c.ended);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(c.parts[0].headers.field_name, "a");
  EXPECT_EQ(c.parts[0].data, "v");
}

TEST(Multipart, BrokenBodies) {
  struct Case {
    const char* what;
    std::string body;
    MultipartError error;
    // Parts whose part_end came before the error. A body that stops right after its second
    // delimiter has delivered its first part, so 1; one that stops in the data of its first part
    // gives 0.
    std::size_t complete_parts;
  };
  const std::vector<Case> cases = {
      {"empty body", "", MultipartError::missing_boundary, 0},
      {"no delimiter at all", "just some bytes\r\n--other--", MultipartError::missing_boundary, 0},
      {"missing final boundary", file_part("a", "1").substr(0, file_part("a", "1").size() - 2), MultipartError::truncated_body, 0},
      {"ends after a delimiter", file_part("a", "1") + "--" + std::string(kBoundary), MultipartError::truncated_body, 1},
      {"ends inside the headers", "--" + std::string(kBoundary) + "\r\nContent-Disposition: form", MultipartError::truncated_body, 0},
      {"ends inside the data", file_part("a", "1") + file_part("b", "23").substr(0, 120), MultipartError::truncated_body, 1},
      {"delimiter followed by garbage", "--" + std::string(kBoundary) + "x\r\n\r\n", MultipartError::malformed_delimiter, 0},
      {"single dash", "--" + std::string(kBoundary) + "-x", MultipartError::malformed_delimiter, 0},
      {"header line without colon", part("Content-Disposition form-data\r\n", "x") + closing(), MultipartError::malformed_header, 0},
      {"header too long", part("X-Long: " + std::string(MultipartReader::max_header_block, 'a') + "\r\n", "x") + closing(),
       MultipartError::header_too_long, 0},
  };
  for (const Case& c : cases) {
    const Collected got = whole(c.body);
    // error is an optional, and an empty one equals no value, so a body that passes without an
    // error fails here too.
    EXPECT_EQ(got.error, c.error) << c.what;
    EXPECT_FALSE(got.ended) << c.what;
    std::size_t complete = 0;
    for (const auto& p : got.parts) complete += p.complete;
    EXPECT_EQ(complete, c.complete_parts) << c.what;
  }
}

// The three bytes of "X: " and the padding add up to max_header_block, not counting the CRLFs that
// end the block. The long header in BrokenBodies is eight bytes over and must fail.
TEST(Multipart, HeaderBlockAtTheLimitPasses) {
  // "X: " + padding makes a block of exactly the limit.
  const std::string line = "X: " + std::string(MultipartReader::max_header_block - 3, 'a');
  const Collected c = whole("--" + std::string(kBoundary) + "\r\n" + line + "\r\n\r\nv\r\n" + closing());
  ASSERT_TRUE(c.ended);
  EXPECT_EQ(c.parts.at(0).data, "v");
}

TEST(Multipart, InvalidBoundaries) {
  // Empty, one character too long, and with a line break inside. The body is built with the same
  // boundary, so the error comes from the boundary itself and not from a mismatch.
  for (const std::string& b : {std::string(), std::string(71, 'a'), std::string("a\r\nb")}) {
    EXPECT_EQ(collect(b, "--" + b + "--", {}).error, MultipartError::invalid_boundary);
  }
  // 70 characters is the longest boundary that is accepted.
  EXPECT_TRUE(collect(std::string(70, 'a'), "--" + std::string(70, 'a') + "--", {}).ended);
}

TEST(Multipart, DispositionParameters) {
  struct Case {
    std::string disposition;
    std::optional<std::string> field, file;
  };
  const std::vector<Case> cases = {
      {"form-data; name=\"file\"; filename=\"a b.txt\"", "file", "a b.txt"},
      {"form-data; name=note", "note", std::nullopt},
      {"form-data; name=\"f\"; filename=\"\"", "f", ""},
      {"FORM-DATA; NAME=\"f\"; FILENAME=\"up.txt\"", "f", "up.txt"},
      {"form-data; filename=\"C:\\Users\\me\\x.exe\"", std::nullopt, "C:\\Users\\me\\x.exe"},
      {"form-data; filename=\"say \\\"hi\\\".txt\"", std::nullopt, "say \"hi\".txt"},
      {"form-data; filename=\"semi;colon.txt\"; name=\"n\"", "n", "semi;colon.txt"},
      {"form-data; name=\"f\"; filename=\"fallback.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf", "f",
       "\xE6\x8A\xA5\xE5\x91\x8A.pdf"},
      {"form-data; filename*=utf-8'en'na%20me.txt; filename=\"plain.txt\"", std::nullopt, "na me.txt"},
      {"form-data; filename*=ISO-8859-1''caf%E9.txt", std::nullopt, "caf\xC3\xA9.txt"},
      {"form-data; filename=\"ok.txt\"; filename*=UTF-8''%FF.txt", std::nullopt, "ok.txt"},   // not UTF-8
      {"form-data; filename=\"ok.txt\"; filename*=KOI8-R''%C1.txt", std::nullopt, "ok.txt"},  // unknown charset
      {"form-data; filename=\"ok.txt\"; filename*=UTF-8''%4", std::nullopt, "ok.txt"},        // cut escape
      // A browser's form encoding of a quote, CR and LF; no other escape is read.
      {"form-data; filename=\"a %22q%22.txt\"", std::nullopt, "a \"q\".txt"},
      {"form-data; filename=\"l%0D%0Af.txt\"", std::nullopt, "l\r\nf.txt"},
      {"form-data; filename=\"100%25 %2522 %41%0d%0a%2.txt\"", std::nullopt, "100%25 %2522 %41%0d%0a%2.txt"},
      {"form-data; filename=%22token%22", std::nullopt, "\"token\""},
      {"form-data; filename*=UTF-8''%2522.txt", std::nullopt, "%22.txt"},  // decoded once only
      {"form-data; novalue; name=\"x\"", "x", std::nullopt},
      {"form-data; filename=\"unterminated", std::nullopt, "unterminated"},
  };
  for (const Case& c : cases) {
    const Collected got = whole(part("Content-Disposition: " + c.disposition + "\r\n", "d") + closing());
    ASSERT_TRUE(got.ended) << c.disposition;
    ASSERT_EQ(got.parts.size(), 1u);
    EXPECT_EQ(got.parts[0].headers.field_name, c.field) << c.disposition;
    EXPECT_EQ(got.parts[0].headers.file_name, c.file) << c.disposition;
  }
}

TEST(Multipart, PartsWithoutDispositionOrHeaders) {
  // The first part has its blank line right after the delimiter line. The third folds its header:
  // a line that starts with a space continues the one before.
  const std::string body = part("", "no headers") + part("Content-Type: text/plain\r\n", "typed") +
                           part("Content-Disposition: form-data;\r\n name=\"folded\"\r\n", "f") + closing();
  const Collected c = whole(body);
  ASSERT_TRUE(c.ended);
  ASSERT_EQ(c.parts.size(), 3u);
  EXPECT_FALSE(c.parts[0].headers.file_name);
  EXPECT_EQ(c.parts[0].data, "no headers");
  EXPECT_EQ(c.parts[1].headers.content_type, "text/plain");
  EXPECT_EQ(c.parts[2].headers.field_name, "folded");
}

TEST(Multipart, LargeDataComesAsViewsOfTheFedBytes) {
  const std::string data(1 << 20, 'x');
  const std::string body = file_part("big", data) + closing();
  MultipartReader reader(kBoundary);
  reader.feed(body);
  reader.finish();
  ASSERT_EQ(reader.next().kind, MultipartEvent::Kind::part_begin);
  // The whole mebibyte is expected in a single event, as the event after it must already be
  // part_end.
  const MultipartEvent ev = reader.next();
  ASSERT_EQ(ev.kind, MultipartEvent::Kind::data);
  EXPECT_EQ(ev.data.size(), data.size());
  // The view must lie inside body, which shows that the data was not copied; body therefore has to
  // outlive the events.
  EXPECT_GE(ev.data.data(), body.data());
  EXPECT_LE(ev.data.data() + ev.data.size(), body.data() + body.size());
  EXPECT_EQ(reader.next().kind, MultipartEvent::Kind::part_end);
  EXPECT_EQ(reader.next().kind, MultipartEvent::Kind::end);
}

TEST(Multipart, ErrorDebugFormNamesTheKind) {
  // The service writes this text to its log when a form breaks off, and the HTTP upload tests look
  // for it there.
  EXPECT_EQ(multipart_error_debug(MultipartError::truncated_body), "MultipartError { kind: TruncatedBody }");
}

}  // namespace
}  // namespace parcelora
