// Requests whose head the HTTP parser or the file system refuses before a route can answer.
#include <string>

#include "service_fixture.h"

namespace parcelora::testing {
namespace {

using namespace std::chrono_literals;

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string body_of(const std::string& reply) {
  const std::size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// The upload route asks for a readable length: one it can't read is a missing one, logged as such.
TEST_F(ServiceTest, UnreadableUploadLengthIs411) {
  start();
  struct Case {
    std::string target;
    std::string length_fields;
  };
  const Case cases[] = {
      {"/api/upload", "Content-Length: abc\r\n"},
      {"/api/upload", "Content-Length: +7\r\n"},
      {"/api/upload", "Content-Length: -1\r\n"},
      {"/api/upload", "Content-Length: \r\n"},
      {"/api/upload", "Content-Length: 99999999999999999999999\r\n"},
      {"/api/upload", "Content-Length: 7\r\ncontent-length: 8\r\n"},
      {"/api/upload/", "Content-Length: 7x\r\n"},
      {"/api/upload?from=phone", "CONTENT-LENGTH: x\r\n"},
  };
  for (const Case& c : cases) {
    RawConnection conn(port_);
    conn.send("POST " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n" +
              c.length_fields + "\r\n--b--\r\n");
    const std::string reply = conn.read_reply();
    EXPECT_EQ(status_line(reply), "HTTP/1.1 411 Length Required") << c.length_fields;
    EXPECT_NE(reply.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << reply;
    EXPECT_EQ(body_of(reply), "A content-length header is required") << c.length_fields;
    EXPECT_TRUE(conn.closed_within(5s)) << "the body can't be found: the connection ends";
  }
  const std::string log = log_.take();
  std::size_t lines = 0;
  for (std::size_t at = log.find("[REQ] POST /api/upload"); at != std::string::npos;
       at = log.find("[REQ] POST /api/upload", at + 1))
    lines += log.compare(log.find(" - ", at), 7, " - 411 ") == 0;
  EXPECT_EQ(lines, std::size(cases)) << log;
}

// Every other request with such a length keeps the parser's plain answer.
TEST_F(ServiceTest, UnreadableLengthElsewhereIsAPlain400) {
  start();
  for (const std::string start_line : {"POST /api/files", "GET /api/upload", "POST /api/uploads", "POST /api/upload/x"}) {
    RawConnection conn(port_);
    conn.send(start_line + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n");
    EXPECT_EQ(conn.read_reply(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << start_line;
  }
  EXPECT_EQ(log_.take().find("[REQ]"), std::string::npos);
}

// A body whose last transfer coding is not chunked can't be framed: taken as no body at all, it would
// run as the next request. Refused with the parser's plain 400, the connection closed, the body unread.
TEST_F(ServiceTest, BodyWithAnotherTransferCodingIsRefusedUnread) {
  start();
  state_->uploaded_files.with([](auto& files) { files.push_back({"kept.txt", 1, "/s/kept.txt", "2024-01-01 00:00:00", "success"}); });
  const std::string set_mode = "POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 18\r\n\r\n{\"mode\":\"receive\"}";
  const std::string clear = "POST /api/uploads/clear HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    std::string head;  // up to the codings
    std::string hidden;
  };
  const std::string upload_head = "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n";
  const Case cases[] = {
      {"POST /api/is-scanned HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: xchunked\r\n", set_mode},
      {"POST /api/is-scanned HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n", set_mode},
      {"POST /api/is-scanned HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: identity\r\n", set_mode},
      {"POST /api/is-scanned HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, gzip\r\n", set_mode},
      {"POST /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n", set_mode},
      {upload_head + "Transfer-Encoding: gzip\r\n", clear},
      {upload_head + "Transfer-Encoding: xchunked\r\n", clear},
  };
  for (const Case& c : cases) {
    RawConnection conn(port_);
    conn.send(c.head + "\r\n" + c.hidden);
    EXPECT_EQ(conn.read_reply(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << c.head;
    EXPECT_TRUE(conn.closed_within(5s)) << c.head;
  }
  EXPECT_EQ(state_->mode.get(), "send") << "a hidden request ran";
  EXPECT_EQ(state_->uploaded_files.get().size(), 1u) << "a hidden request ran";

  // A chunked upload keeps its refusal for the missing length, and the connection ends after it.
  RawConnection conn(port_);
  conn.send(upload_head + "Transfer-Encoding: chunked\r\n\r\n5\r\n--b--\r\n0\r\n\r\n" + clear);
  const std::string reply = conn.read_reply();
  EXPECT_EQ(status_line(reply), "HTTP/1.1 411 Length Required");
  EXPECT_EQ(body_of(reply), "A content-length header is required");
  EXPECT_TRUE(conn.closed_within(5s));
  EXPECT_EQ(state_->uploaded_files.get().size(), 1u);
}

// A path too long for the file system names no file: 404, as for any other missing file.
TEST_F(ServiceTest, PathTooLongForTheFileSystemIs404) {
  start();
  std::string deep = "/";
  while (deep.size() < 5000) deep += "abcdefgh/";
  for (const std::string& target : {"/" + std::string(300, 'a'), "/" + std::string(300, 'a') + ".html", deep,
                                    "/api/download/" + std::string(300, 'a')}) {
    const HttpReply r = get(target);
    EXPECT_EQ(r.status, 404) << target.size() << " bytes";
    EXPECT_TRUE(r.body.empty());
  }
}

}  // namespace
}  // namespace parcelora::testing
