// Files of the pages folder and the phone page over HTTP.
#include <sys/stat.h>

#include "harness_process.h"
#include "service/static_files.h"
#include "service_fixture.h"

namespace parcelora::testing {
namespace {

// Checks how files of the pages folder are served: content types, HEAD, conditional and range
// requests, and the replies for unreadable or missing files. SetUp writes a file of 1000 known
// bytes and takes its modification time from the disk before it starts the service, so the tests
// can work out expected slices and dates. Most requests go to that service; the permission test
// starts a harness of its own, because the rights of the serving process decide its result.
class StaticTest : public ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
    write(pages_ / "data.bin", bytes);
    content_ = bytes;
    struct stat st {};
    ::stat((pages_ / "data.bin").c_str(), &st);
    modified_ = http_date(st.st_mtim.tv_sec);
    earlier_ = http_date(st.st_mtim.tv_sec - 10);
    start();
  }
  std::string content_, modified_, earlier_;
};

TEST_F(StaticTest, IndexMobileAndAssets) {
  HttpReply r = get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<!doctype html><title>desk</title>");
  EXPECT_EQ(r.headers.at("content-type"), "text/html");
  EXPECT_EQ(r.headers.at("accept-ranges"), "bytes");
  EXPECT_TRUE(r.has("last-modified"));

  r = get("/mobile?mode=send");
  EXPECT_EQ(r.body, "<!doctype html><title>phone</title>");
  EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
  r = get("/mobile.html");
  EXPECT_EQ(r.body, "<!doctype html><title>phone</title>");
  EXPECT_EQ(r.headers.at("content-type"), "text/html");
  r = get("/assets/app.js");
  EXPECT_EQ(r.headers.at("content-type"), "text/javascript");
  r = get("/assets");  // a folder without index.html
  EXPECT_EQ(r.status, 404);
  r = get("/data.bin");
  EXPECT_EQ(r.body, content_);
  EXPECT_EQ(r.headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(r.headers.at("last-modified"), modified_);
}

TEST_F(StaticTest, HeadHasHeadersWithoutBody) {
  RawConnection c(port_);
  c.send("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The head announces 34 bytes, the length of the desk page, that must not follow. The argument
  // tells the reader to stop at the head and not wait for them.
  const std::string reply = c.read_reply(true);
  EXPECT_NE(reply.find("Content-Length: 34\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n"));
  // Nothing follows the head: the next reply on the connection starts right away.
  c.send("GET /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string next = c.read_reply();
  EXPECT_EQ(next.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(next.ends_with("console.log(1)\n"));
}

TEST_F(StaticTest, ConditionalAndRangeRequests) {
  // With 1000 bytes, -5 means offsets 995 to 999, and a start of 1000 is already past the end. Two
  // ranges in one header get the whole file. An equal date counts as not modified, which gives 304
  // or lets If-Unmodified-Since pass. If-Range with another date drops the range instead of
  // failing.
  struct Case {
    std::vector<std::string> headers;
    long status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {{"Range: bytes=10-19"}, 206, content_.substr(10, 10), "bytes 10-19/1000"},
      {{"Range: bytes=-5"}, 206, content_.substr(995), "bytes 995-999/1000"},
      {{"Range: bytes=990-"}, 206, content_.substr(990), "bytes 990-999/1000"},
      {{"Range: bytes=1000-"}, 416, "", "bytes */1000"},
      {{"Range: bytes=0-1,5-6"}, 200, content_, ""},
      {{"If-Modified-Since: " + modified_}, 304, "", ""},
      {{"If-Modified-Since: " + earlier_}, 200, content_, ""},
      {{"If-Unmodified-Since: " + earlier_}, 412, "", ""},
      {{"If-Unmodified-Since: " + modified_, "Range: bytes=0-0"}, 206, "a", "bytes 0-0/1000"},
      {{"Range: bytes=0-3", "If-Range: " + modified_}, 206, "abcd", "bytes 0-3/1000"},
      {{"Range: bytes=0-3", "If-Range: " + earlier_}, 200, content_, ""},
      {{"If-None-Match: *"}, 304, "", ""},
      {{"If-Match: \"x\""}, 412, "", ""},
  };
  for (const auto& c : cases) {
    const HttpReply r = get("/data.bin", c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers[0];
    EXPECT_EQ(r.body, c.body) << c.headers[0];
    // An empty expected value means the reply must not carry a range, which tells a whole file
    // from a part of it.
    EXPECT_EQ(r.has("content-range") ? r.headers.at("content-range") : "", c.content_range) << c.headers[0];
  }
  // The phone page honours ranges too and keeps its own content type.
  const HttpReply r = get("/mobile", {"Range: bytes=0-8"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "<!doctype");
  EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
}

// In a harness that cannot bypass file permissions, so that the check also runs as root.
TEST_F(StaticTest, UnreadableFileIs403) {
  write(pages_ / "secret.txt", "x");
  // Takes the read right from the owner too, so the file exists but cannot be opened, which must
  // give 403 and not 404.
  std::filesystem::permissions(pages_ / "secret.txt", std::filesystem::perms::none);
  Harness h({"--pages-folder", pages_.string()}, without_file_access_override());
  const std::uint16_t port = h.start(save_.string());
  // Without a port there is nothing to ask, so the test ends here and not with misleading failures
  // below.
  ASSERT_NE(port, 0);
  HttpReply r = fetch("GET", port, "/secret.txt");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "file perimission error");
  r = fetch("GET", port, "/assets/app.js");  // the same harness reads what it may
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "console.log(1)\n");
}

TEST_F(StaticTest, MissingPhonePageIs404) {
  // The service is already running from SetUp, so the 404 shows that the page is looked up on
  // request and not kept from the start.
  std::filesystem::remove(pages_ / "mobile.html");
  EXPECT_EQ(get("/mobile").status, 404);
}

}  // namespace
}  // namespace parcelora::testing
