// Uploads whose names or forms are unusual or broken, over real HTTP on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "service/service_fixture.h"
#include "transfer_client.h"

namespace parcelora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string percent_encoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

class UploadInputTest : public ServiceTest {
protected:
  std::vector<std::string> saved() const { return folder_names(save_); }
  std::vector<std::string> listed() {
    const HttpReply r = get("/api/uploads");
    EXPECT_EQ(r.status, 200);
    std::vector<std::string> names;
    if (r.status != 200) return names;
    const nlohmann::json list = nlohmann::json::parse(r.body);
    for (const auto& f : list["files"]) names.push_back(f["name"]);
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string part(const std::string& name, const std::string& data) {
    return "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n\r\n" + data + "\r\n";
  }
  static std::string head(std::uint64_t length) {
    return "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  }
  // The whole form on one connection; the reply's status line.
  std::string post_form(const std::string& body) {
    RawConnection c(port_);
    c.send(head(body.size()) + body);
    const std::string reply = c.read_reply();
    return reply.substr(0, reply.find("\r\n"));
  }
};

// The listed name is the file's name on disk, and removing it by that name works.
TEST_F(UploadInputTest, NameThatIsNotUtf8IsRepairedEverywhere) {
  start();
  EXPECT_EQ(post_form(part("bad\xFF\xFE.txt", "x") + "--b--\r\n"), "HTTP/1.1 200 OK");
  const std::string repaired = "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt";
  EXPECT_EQ(saved(), std::vector<std::string>{repaired});
  EXPECT_EQ(listed(), std::vector<std::string>{repaired});
  EXPECT_NE(log_.take().find("[UPLOAD] Uploading file: \"bad\xEF\xBF\xBD\xEF\xBF\xBD.txt\" -> "), std::string::npos);
  EXPECT_EQ(fetch("DELETE", port_, "/api/uploads/" + percent_encoded(repaired)).status, 200);
  EXPECT_TRUE(listed().empty());
}

// No text from the network can end a log line early or write one of its own.
TEST_F(UploadInputTest, NetworkTextsCannotForgeLogLines) {
  start();
  log_.take();
  EXPECT_EQ(get("/api/scan?mode=x%0A[REQ]%20GET%20/api/fake%20-%20200%201ms%20-%20UA:%20unknown%00").status, 200);
  EXPECT_EQ(post_form(part("n\n[REQ] GET /api/fake - 200 1ms - UA: unknown\n.txt", "x") + "--b--\r\n"),
            "HTTP/1.1 200 OK");
  const std::string log = log_.take();
  EXPECT_EQ(log.find('\0'), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
    ++lines;
    EXPECT_NE(log.compare(at, 20, "[REQ] GET /api/fake "), 0) << log;
  }
  EXPECT_EQ(lines, 7u) << log;  // scan: 2 lines; upload: 5
  EXPECT_NE(log.find("[DEBUG] api_scan_get called, mode: \"x\\n[REQ] GET /api/fake - 200 1ms - UA: unknown\\0\", "),
            std::string::npos)
      << log;
}

// A handler that fails unexpectedly still answers, and its request is logged.
TEST_F(UploadInputTest, HandlerFailureAnswers500) {
  start();
  state_->uploaded_files.with([](auto& files) { files.push_back(UploadedFile{"\xFF", 1, "/x", "", "success"}); });
  log_.take();
  for (const std::string& origin : {std::string(), "Origin: " + window_origin + "\r\n"}) {
    RawConnection c(port_);
    c.send("GET /api/uploads HTTP/1.1\r\nHost: 127.0.0.1\r\n" + origin + "\r\n");
    const std::string reply = c.read_reply();
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(reply.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Access-Control-Allow-Origin"), std::string::npos) << reply;  // as for a refusal
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "Internal Server Error");
    EXPECT_NE(log_.take().find("[REQ] GET /api/uploads - 500 "), std::string::npos);
  }
}

// A failed or abandoned form takes its files with it; sent again, it stores the same names.
TEST_F(UploadInputTest, FormIsAllOrNothing) {
  start();
  const std::string first = part("one.txt", "1") + part("two.txt", "2");
  EXPECT_EQ(post_form(first + "--b\r\ngarbage"), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_TRUE(saved().empty());
  {
    RawConnection c(port_);
    c.send(head(first.size() + 100) + first);  // both parts whole, then the client goes
    ASSERT_TRUE(eventually([&] { return saved().size() == 2; }));
  }
  EXPECT_TRUE(eventually([&] { return saved().empty(); }));
  EXPECT_EQ(post_form(first + "--b--\r\n"), "HTTP/1.1 200 OK");
  EXPECT_EQ(listed(), (std::vector<std::string>{"one.txt", "two.txt"}));
  EXPECT_EQ(saved(), (std::vector<std::string>{"one.txt", "two.txt"}));
}

// Names up to and over the file system's limit are stored, again and again, within it.
TEST_F(UploadInputTest, LongNamesAreShortenedToFit) {
  start();
  const std::string cjk = "\xE6\x8A\xA5";
  struct Case {
    std::string sent;
    std::vector<std::string> stored;  // in upload order
  };
  const std::vector<Case> cases = {
      {repeat(cjk, 86) + ".txt", {repeat(cjk, 83) + ".txt", repeat(cjk, 82) + " (1).txt", repeat(cjk, 82) + " (2).txt"}},
      {repeat("a", 249) + ".txt", {repeat("a", 249) + ".txt", repeat("a", 247) + " (1).txt", repeat("a", 247) + " (2).txt"}},
      {repeat("b", 246) + ".pdf", {repeat("b", 246) + ".pdf", repeat("b", 246) + " (1).pdf", repeat("b", 246) + " (2).pdf"}},
      {repeat("c", 251) + ".txt", {repeat("c", 251) + ".txt", repeat("c", 247) + " (1).txt", repeat("c", 247) + " (2).txt"}},
  };
  for (const Case& c : cases) {
    for (const std::string& expected : c.stored) {
      const HttpReply r = upload_form(port_, {{"file", c.sent, "data", {}}});
      EXPECT_EQ(r.status, 200) << c.sent.size() << " bytes";
      EXPECT_TRUE(fs::exists(save_ / expected)) << expected.size() << " bytes";
    }
  }
  const std::vector<std::string> names = listed();
  EXPECT_EQ(names.size(), 12u);
  for (const std::string& n : names) EXPECT_TRUE(fs::exists(save_ / n)) << n;
}

}  // namespace
}  // namespace parcelora::testing
