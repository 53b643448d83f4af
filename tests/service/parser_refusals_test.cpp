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
    conn.send("POST " + c.target + " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n" +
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
    conn.send(start_line + " HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n");
    EXPECT_EQ(conn.read_reply(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << start_line;
  }
  EXPECT_EQ(log_.take().find("[REQ]"), std::string::npos);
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
