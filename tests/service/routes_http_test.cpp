// The route tree, refusals, admission and the request log, over real HTTP.
#include <memory>
#include <regex>

#include <nlohmann/json.hpp>

#include "service_fixture.h"

namespace parcelora::testing {
namespace {

// Drives a running service over real sockets and compares status, headers, body, log text and
// shared state with what each request should cause. Each test starts the service through the
// fixture, then sends either through fetch and get, where parsed replies are enough, or through
// RawConnection, where exact bytes, half-sent bodies or a kept connection matter. Effects are read
// straight from state_, so a refusal is proved by unchanged state as well as by its status. Log
// checks depend on log_.take() emptying what was gathered before, which is why some tests call it
// once before the request they look at.
const std::string iphone =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148";

TEST_F(ServiceTest, ExactReplyBytesAndLogLine) {
  start();
  // Drops what starting the service logged, so that the full match below sees the line of one
  // request and nothing else.
  log_.take();
  // Read before the request and expected in its reply: listing the files must leave the timestamp
  // as it was.
  const auto t = state_->files_timestamp.get();
  RawConnection c(port_);
  c.send("GET /api/files?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string body = "{\"files\":[],\"timestamp\":" + std::to_string(t) + "}";
  // The comparison covers the whole reply, so one more header, another header order or another
  // letter case fails here.
  EXPECT_EQ(c.read_reply(), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string logged = log_.take();
  // regex_match must consume all the text, so exactly one line may have been logged. The query
  // ?x=1 is sent but must not show in the logged path, and a request without an agent is logged as
  // unknown. The duration may carry a fraction and one of four units, as in 85.2µs.
  EXPECT_TRUE(std::regex_match(logged, std::regex(R"(\[REQ\] GET /api/files - 200 [0-9]+(\.[0-9]+)?(ns|µs|ms|s) - UA: unknown\n)")))
      << logged;

  // The same connection serves the next request (keep-alive), and 404 has no body and no type.
  c.send("GET /nothing-here HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: probe/1\r\n\r\n");
  EXPECT_EQ(c.read_reply(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_NE(log_.take().find("[REQ] GET /nothing-here - 404 "), std::string::npos);

  // Routes that do not read the agent serve a request whose agent the log calls unknown.
  c.send("GET /api/is-scanned HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: caf\xC3\xA9\r\n\r\n");
  // Only the end is compared, which leaves the headers of this reply open. The agent holds bytes
  // outside ASCII, and a route that read it would answer 400, as the rows for GET /api/mode in
  // RefusalsByTable show.
  EXPECT_TRUE(c.read_reply().ends_with(R"({"mode":"send","scanned":false})"));
  const std::string scanned_log = log_.take();
  // The pattern begins with a line end, so some other line must stand before the request line in
  // the same take: this route logs something of its own before the request is logged.
  EXPECT_TRUE(std::regex_search(scanned_log, std::regex(R"(\n\[REQ\] GET /api/is-scanned - 200 \S+ - UA: unknown\n$)")))
      << scanned_log;
}

TEST_F(ServiceTest, HeadThatIsNotHttpGets400AndClose) {
  start();
  RawConnection c(port_);
  // A control byte inside a header value spoils the whole head. The path would be served
  // otherwise, so the 400 comes from the head alone.
  c.send("GET /api/files HTTP/1.1\r\nUser-Agent: a\x01b\r\n\r\n");
  EXPECT_EQ(c.read_reply(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // The client keeps its end open, so the close has to come from the service. Five seconds is an
  // upper limit for a slow machine, not an expected delay.
  EXPECT_TRUE(c.closed_within(std::chrono::seconds(5)));
}

TEST_F(ServiceTest, RefusalsByTable) {
  start();
  // Each row is one request with the refusal it must get. A header entry with nothing after the
  // colon sends the request without that header, as the row expecting a missing content-type
  // shows. Some rows fix which check wins: a wrong content type is 415 before the body is parsed,
  // and DELETE on /api/files/%FF, whose name is not UTF-8 once decoded, is 405 and not 400.
  struct Case {
    std::string method, target;
    std::vector<std::string> headers;
    std::string body;
    long status;
    std::string text;  // the start of the body
  } cases[] = {
      {"PUT", "/api/files", {}, "", 405, "HTTP method not allowed"},
      {"HEAD", "/api/files", {}, "", 405, ""},
      {"GET", "/api/upload", {}, "", 405, "HTTP method not allowed"},
      {"POST", "/api/files/a.txt", {}, "", 405, "HTTP method not allowed"},
      {"DELETE", "/api/files/", {}, "", 405, "HTTP method not allowed"},
      {"DELETE", "/api/files/%FF", {}, "", 405, "HTTP method not allowed"},
      {"HEAD", "/mobile", {}, "", 405, ""},
      {"PUT", "/x", {}, "", 405, "HTTP method not allowed"},
      {"DELETE", "/", {}, "", 405, "HTTP method not allowed"},
      {"POST", "/index.html", {}, "", 405, "HTTP method not allowed"},
      {"OPTIONS", "/api/files", {}, "", 405, "HTTP method not allowed"},
      {"GET", "/API/files", {}, "", 404, ""},
      {"GET", "/api/files//", {}, "", 404, ""},
      {"GET", "/api/is%2Dscanned", {}, "", 404, ""},
      {"GET", "/../notes.txt", {}, "", 404, ""},
      {"GET", "/a%2F..%2Fb", {}, "", 404, ""},
      {"GET", "/C:/x", {}, "", 404, ""},
      {"GET", "/api/download/none.txt?t=5", {}, "", 404, ""},
      {"POST", "/api/files", {"Content-Type: text/plain"}, "{}", 415, "The request's content-type is not supported"},
      {"POST", "/api/mode", {"Content-Type: text/plain"}, "{}", 415, "The request's content-type is not supported"},
      {"POST", "/api/mode", {"Content-Type: application/json"}, "{\"mode\":", 400, "Request body deserialize error: "},
      {"POST", "/api/files", {"Content-Type:"}, "", 400, "Request body deserialize error: "},
      {"POST", "/api/mode", {"Content-Type: application/json"}, "{} x", 400, "Request body deserialize error: "},
      {"GET", "/api/mode", {"User-Agent: caf\xC3\xA9"}, "", 400, "Invalid request header \"user-agent\""},
      {"GET", "/api/uploads", {"User-Agent: \xFFx"}, "", 400, "Invalid request header \"user-agent\""},
      {"GET", "/api/download/x", {"User-Agent: caf\xC3\xA9"}, "", 400, "Invalid request header \"user-agent\""},
      {"GET", "/api/files", {"Origin: http://192.168.9.9:8080"}, "", 403, "CORS request forbidden: origin not allowed"},
      {"POST", "/api/upload", {"Transfer-Encoding: chunked", "Content-Type: multipart/form-data; boundary=b"},
       "--b--\r\n", 411, "A content-length header is required"},
      {"POST", "/api/upload", {"Content-Type:"}, "x", 400, "Missing request header \"content-type\""},
      {"POST", "/api/upload", {"Content-Type: multipart/form-data"}, "x", 400, "Invalid request header \"content-type\""},
      {"POST", "/api/upload", {"Content-Type: multipart/form-data; boundary=b", "User-Agent: caf\xC3\xA9"}, "x", 400,
       "Invalid request header \"user-agent\""},
  };
  for (const auto& c : cases) {
    const HttpReply r = fetch(c.method, port_, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    // Compares only as many characters as the row gives, because parser messages go on with
    // details after their fixed start. A row with empty text therefore matches whatever body
    // comes; the empty body of a 404 is fixed in ExactReplyBytesAndLogLine.
    EXPECT_EQ(r.body.substr(0, c.text.size()), c.text) << c.method << " " << c.target;
    // Refusals come in two shapes: a 404 carries no content type, the others explain themselves in
    // plain text. HEAD rows are left out of the second check.
    if (c.status == 404) {
      EXPECT_FALSE(r.has("content-type")) << c.target;
    } else if (c.method != "HEAD") {
      EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8") << c.target;
    }
    EXPECT_FALSE(r.has("access-control-allow-origin")) << c.target;
  }
  // Refusals change nothing.
  EXPECT_EQ(state_->mode.get(), "send");
}

TEST_F(ServiceTest, RoutesHandOverTheirInputs) {
  start();
  // A JSON body without a content type is taken as JSON; a trailing slash is accepted.
  HttpReply r = fetch("POST", port_, "/api/mode/", {"Content-Type:"}, R"( {"mode":"receive"} )");
  EXPECT_EQ(r.body, R"({"mode":"receive","success":true})");
  EXPECT_EQ(state_->mode.get(), "receive");
  // The query of route 12: the last value counts.
  r = get("/api/scan?mode=receive&mode=send");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(state_->mode.get(), "send");
  // DELETE /api/uploads/clear is a name on route 5; POST is route 6.
  state_->uploaded_files.set({UploadedFile{"clear", 1, "/p/clear", "t"}, UploadedFile{"b", 1, "/p/b", "t"}});
  r = fetch("DELETE", port_, "/api/uploads/clear");
  EXPECT_EQ(r.body, R"({"success":true})");
  ASSERT_EQ(state_->uploaded_files.get().size(), 1u);
  EXPECT_EQ(state_->uploaded_files.get()[0].name, "b");
  r = fetch("POST", port_, "/api/uploads/clear");
  EXPECT_EQ(r.body, R"({"success":true})");
  EXPECT_TRUE(state_->uploaded_files.get().empty());
  // Decoded names reach the handler.
  state_->shared_files.set({SharedFile{"r\xC3\xA9sum\xC3\xA9 final+.pdf", 3, "/x"}});
  // The escapes %C3%A9 and %20 become é and a space, but the plus sign stays a plus. Decoding it
  // as a space, as form data does, would miss the entry and leave the list filled.
  r = fetch("DELETE", port_, "/api/files/r%C3%A9sum%C3%A9%20final+.pdf");
  EXPECT_EQ(r.body, R"({"success":true})");
  EXPECT_TRUE(state_->shared_files.get().empty());
  // A phone's list read notes the contact; the scan flag then reads true.
  state_->is_scanned.set(false);
  get("/api/files", {"User-Agent: " + iphone});
  EXPECT_TRUE(state_->is_scanned.get());
}

// The pages send a mode or a path: a body with room for a fully escaped PATH_MAX path passes,
// larger ones and deep nesting are refused before they cost memory.
TEST_F(ServiceTest, JsonBodiesAreBoundedInSizeAndDepth) {
  start();
  const std::string json = "Content-Type: application/json";
  const std::string chunked = "Transfer-Encoding: chunked";
  // Pads a valid body of 18 bytes with trailing blanks, so that size alone decides the outcome:
  // for 32 KiB it adds 32750 blanks. The size must be at least 18, since the unsigned subtraction
  // would wrap round below that.
  const auto padded = [](std::size_t size) {
    std::string body = R"({"mode":"receive"})";
    return body + std::string(size - body.size(), ' ');
  };
  // Repeats open and close depth times around inner, so depth 2 with brackets and an empty inner
  // gives [[]]. The same helper builds objects, where inner has to be a value for the innermost
  // key.
  const auto nested = [](int depth, std::string_view open, std::string_view inner, std::string_view close) {
    std::string body;
    for (int i = 0; i < depth; ++i) body += open;
    body += inner;
    for (int i = 0; i < depth; ++i) body += close;
    return body;
  };
  // The longest path in its longest spelling: a slash and 4094 characters of six bytes each make
  // 24565 bytes, or 24580 with the JSON around them, which is below the 32768 allowed. Decoded it
  // is 4095 characters, one short of PATH_MAX, which also counts the closing null.
  std::string escaped_path = "/";
  for (int i = 0; i < 4094; ++i) escaped_path += "\\u0001";
  const std::string too_deep = "Request body deserialize error: arrays and objects nested deeper than 32";
  // The rows sit on both sides of each limit: 32768 bytes pass and 32769 do not, 32 levels pass
  // and 33 do not. The chunked rows announce no length, so there the limit has to hold on the
  // bytes as they arrive. The row of 32768 opening brackets is within the size and never closed,
  // yet must report its depth, so the depth check acts before the end of the text is reached.
  struct Case {
    std::string target, body;
    std::vector<std::string> headers;
    long status;
    std::string reply;
  } cases[] = {
      {"/api/mode", padded(32 * 1024), {json}, 200, R"({"mode":"receive","success":true})"},
      {"/api/mode", padded(32 * 1024), {json, chunked}, 200, R"({"mode":"receive","success":true})"},
      {"/api/mode", padded(32 * 1024 + 1), {json}, 413, "The request payload is too large"},
      {"/api/mode", padded(32 * 1024 + 1), {json, chunked}, 413, "The request payload is too large"},
      {"/api/mode", padded(1024 * 1024), {json}, 413, "The request payload is too large"},
      {"/api/mode", nested(32, "[", "", "]"), {json}, 200, R"({"mode":"send","success":true})"},
      {"/api/mode", nested(33, "[", "", "]"), {json}, 400, too_deep},
      {"/api/mode", nested(33, R"({"a":)", "1", "}"), {json}, 400, too_deep},
      {"/api/mode", std::string(32 * 1024, '['), {json}, 400, too_deep},
      {"/api/files", R"({"filePath":")" + escaped_path + R"("})", {json}, 200,
       R"({"message":"Invalid file path","success":false})"},
  };
  for (const Case& c : cases) {
    const HttpReply r = fetch("POST", port_, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body.size() << " bytes";
    // The whole body is compared, so the 200 for the long path must carry the handler's own
    // answer, which shows that the request got past both limits.
    EXPECT_EQ(r.body, c.reply) << c.target << " " << c.body.size() << " bytes";
  }
}

// One address's bodies in memory share a bound; another address is served meanwhile, and what is
// given back is there for the next body.
TEST_F(ServiceTest, JsonBodiesOfOneAddressShareABound) {
  start();
  // Builds only the head, with a length chosen by the caller, so that a test can announce more
  // than it sends and leave the body unfinished.
  const auto head = [](std::size_t length) {
    return "POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  const std::string body = R"({"mode":"receive"})";
  const std::string full = body + std::string(32 * 1024 - body.size(), ' ');
  // Nine bodies of 32 KiB begun at once: eight fill the bound of 256 KiB, one is refused at once.
  std::vector<std::unique_ptr<RawConnection>> begun;
  for (int i = 0; i < 9; ++i) {
    begun.push_back(std::make_unique<RawConnection>(port_));
    // Announces 32 KiB but sends 18 bytes. The request stays open and keeps its share of the
    // bound, although almost nothing of it has arrived.
    begun.back()->send(head(full.size()) + body);
  }
  std::unique_ptr<RawConnection> refused;
  // Which of the nine is refused depends on timing, so the loop asks each in turn until one has
  // answered. One round over nine silent connections takes about 180 ms, and the deadline ends the
  // search if none is refused.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !refused && std::chrono::steady_clock::now() < deadline;) {
    for (auto it = begun.begin(); it != begun.end(); ++it) {
      // Waits 20 ms at most; an empty result means no answer yet, which is what the eight accepted
      // requests must give while their bodies are incomplete.
      const std::string reply = (*it)->read_reply(false, std::chrono::milliseconds(20));
      if (reply.empty()) continue;
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply;
      // Moved out before the erase, which would otherwise destroy the connection. The break is
      // needed because erase invalidates the iterator. After this, begun holds just the accepted
      // requests, which the later loop relies on.
      refused = std::move(*it);
      begun.erase(it);
      break;
    }
  }
  // Stops the test here, since the steps below assume that exactly the refused connection has left
  // the list.
  ASSERT_TRUE(refused) << "nine bodies of one address were all taken in";

  // Connects from a second loopback address while the eight bodies still hold the full 256 KiB. A
  // bound shared by all clients would refuse this request.
  RawConnection other(port_, "127.0.0.2");
  other.send(head(body.size()) + body);
  EXPECT_TRUE(other.read_reply().ends_with(R"({"mode":"receive","success":true})")) << "another address";

  for (auto& c : begun) {
    // Sends what is missing after the first 18 bytes. Each accepted request must still finish
    // normally, so the refusal of the ninth has not harmed the others.
    c->send(full.substr(body.size()));
    EXPECT_TRUE(c->read_reply().ends_with(R"({"mode":"receive","success":true})"));
  }
  RawConnection next(port_);
  // Needs a full 32 KiB share again, which is there only if a finished body gives its share back.
  next.send(head(full.size()) + full);
  EXPECT_TRUE(next.read_reply().ends_with(R"({"mode":"receive","success":true})")) << "room given back";
}

TEST_F(ServiceTest, ContinueIsSentOnlyWhenTheBodyIsWanted) {
  start();
  RawConnection c(port_);
  const std::string body = R"({"mode":"receive"})";
  c.send("POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Type: application/json\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // The interim answer is exactly 25 bytes long, so this read takes it whole and leaves the final
  // reply for the next one. No body byte has been sent yet; a service that waited for the body
  // first would never answer.
  EXPECT_EQ(c.read_bytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send(body);
  EXPECT_TRUE(c.read_reply().ends_with(R"({"mode":"receive","success":true})"));

  // A refusal before the body: no interim answer, the refusal itself.
  RawConnection d(port_);
  // Has no content type, which an upload needs, so the head alone decides the refusal. An interim
  // answer sent first would show up as 100 in the compared 24 characters.
  d.send("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(d.read_reply().substr(0, 24), "HTTP/1.1 400 Bad Request");
}

TEST_F(ServiceTest, UploadLengthIsTestedBeforeAnyBodyByte) {
  start();
  const std::string head = "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n";
  {
    RawConnection c(port_);
    // One byte more than 10 GiB (10 * 1073741824 = 10737418240). Nothing follows the head, so the
    // answer has to come from the announced length alone.
    c.send(head + "Content-Length: 10737418241\r\n\r\n");
    const std::string reply = c.read_reply();
    EXPECT_EQ(reply.substr(0, 30), "HTTP/1.1 413 Payload Too Large");
    EXPECT_NE(reply.find("\r\n\r\nThe request payload is too large"), std::string::npos);
    EXPECT_TRUE(c.closed_within(std::chrono::seconds(5)));
  }
  {
    // Exactly 10 GiB passes the route; the handler answers once the form has ended.
    RawConnection c(port_);
    // Announces 10 GiB but sends only the closing boundary of the form, seven bytes. The reply
    // must come once the form has ended, without waiting for the rest of the announced length.
    c.send(head + "Content-Length: 10737418240\r\n\r\n--b--\r\n");
    const std::string reply = c.read_reply();
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("\r\n\r\n{\"success\":true}"), std::string::npos);
  }
  // Taken once after both requests, so it holds the lines of the refused and the accepted upload.
  const std::string log = log_.take();
  EXPECT_NE(log.find("[REQ] POST /api/upload - 413 "), std::string::npos);
  EXPECT_NE(log.find("[REQ] POST /api/upload - 200 "), std::string::npos);
}

TEST_F(ServiceTest, CrossOriginAdmission) {
  start();
  // The origin of the service's own pages, which depends on the port of this run and so has to be
  // built here.
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  HttpReply r = get("/api/files", {"Origin: " + window_origin});
  EXPECT_EQ(r.status, 200);
  // The reply names the origin that asked, not a wildcard; the request below, with another origin,
  // gets that other one back.
  EXPECT_EQ(r.headers.at("access-control-allow-origin"), window_origin);
  r = get("/api/mode", {"Origin: " + own});
  EXPECT_EQ(r.headers.at("access-control-allow-origin"), own);
  // An admitted request that the routes refuse carries no allow-origin.
  r = fetch("PUT", port_, "/api/files", {"Origin: " + window_origin});
  EXPECT_EQ(r.status, 405);
  EXPECT_FALSE(r.has("access-control-allow-origin"));

  // Empties the log, so that the line found below belongs to the preflight and not to a request
  // before it.
  log_.take();
  // A preflight is answered by the admission itself with 200 and an empty body. An OPTIONS request
  // without an origin gets 405 instead, as a row in RefusalsByTable shows.
  r = fetch("OPTIONS", port_, "/api/mode",
            {"Origin: " + window_origin, "Access-Control-Request-Method: POST",
             "Access-Control-Request-Headers: content-type"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.headers.at("access-control-allow-origin"), window_origin);
  EXPECT_EQ(r.headers.at("access-control-allow-methods"), "GET,POST,DELETE,OPTIONS");
  EXPECT_EQ(r.headers.at("access-control-allow-headers"), "authorization,content-type,user-agent");
  EXPECT_EQ(r.headers.at("access-control-max-age"), "3600");
  EXPECT_NE(log_.take().find("[REQ] OPTIONS /api/mode - 200 "), std::string::npos);

  // The first three rows use an admitted origin, so method or header must be the reason. A
  // preflight that names no method is refused like one naming a wrong method. The last row asks
  // for an allowed method, which leaves the origin null as the reason.
  struct Case {
    std::vector<std::string> headers;
    std::string detail;
  } refused[] = {
      {{"Origin: " + window_origin, "Access-Control-Request-Method: PUT"}, "request-method not allowed"},
      {{"Origin: " + window_origin}, "request-method not allowed"},
      {{"Origin: " + window_origin, "Access-Control-Request-Method: GET", "Access-Control-Request-Headers: x-custom"},
       "header not allowed"},
      {{"Origin: null", "Access-Control-Request-Method: GET"}, "origin not allowed"},
  };
  for (const auto& c : refused) {
    r = fetch("OPTIONS", port_, "/api/mode", c.headers);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "CORS request forbidden: " + c.detail);
  }
  // A forged origin reaches no handler.
  r = fetch("POST", port_, "/api/mode", {"Origin: http://evil.example", "Content-Type: application/json"},
            R"({"mode":"receive"})");
  EXPECT_EQ(r.status, 403);
  // The body asked for receive, so send shows that the handler did not run; the 403 alone would
  // not prove that.
  EXPECT_EQ(state_->mode.get(), "send");
}

// A page elsewhere that points a DNS name of its own at this address (DNS rebinding) reads nothing:
// every route, the pages and the admission refuse such a Host. Addresses and localhost are served.
TEST_F(ServiceTest, HostMustBeAnAddress) {
  start();
  log_.take();
  const std::string port = std::to_string(port_);
  const std::string refused = "421 Misdirected Request";
  const std::string text = "The host must be an IP address or localhost";
  struct Case {
    std::string request;  // up to the end of the head
    std::string status;   // of the status line
    std::string body;     // the start of the reply body
  };
  const Case cases[] = {
      {"GET /api/files HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n", refused, text},
      {"GET /api/download/a.txt HTTP/1.1\r\nHost: attacker.example\r\n", refused, text},
      {"GET /index.html HTTP/1.1\r\nHost: attacker.example\r\n", refused, text},
      {"POST /api/mode HTTP/1.1\r\nHost: attacker.example\r\nContent-Length: 18\r\n\r\n{\"mode\":\"receive\"}", refused, text},
      {"OPTIONS /api/mode HTTP/1.1\r\nHost: attacker.example\r\nOrigin: " + window_origin +
           "\r\nAccess-Control-Request-Method: POST\r\n", refused, text},
      {"GET /api/mode HTTP/1.0\r\nHost: attacker.example\r\n", refused, text},
      {"GET /api/mode HTTP/1.1\r\n", "400 Bad Request", "Missing request header \"host\""},
      {"GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n", "400 Bad Request", "Invalid request header \"host\""},
      {"GET /api/mode HTTP/1.1\r\nHost: me@127.0.0.1\r\n", "400 Bad Request", "Invalid request header \"host\""},
      {"GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n", "200 OK", "{\"mode\":\"send\""},
      {"GET /api/mode HTTP/1.1\r\nHost: [::1]:" + port + "\r\n", "200 OK", "{\"mode\":\"send\""},
      {"GET /api/mode HTTP/1.1\r\nHost: localhost:" + port + "\r\n", "200 OK", "{\"mode\":\"send\""},
      {"GET /index.html HTTP/1.1\r\nHost: 192.168.77.1:8080\r\n", "200 OK", "<!doctype html>"},
      {"GET /api/mode HTTP/1.0\r\n", "200 OK", "{\"mode\":\"send\""},
  };
  for (const Case& c : cases) {
    RawConnection conn(port_);
    // The POST case carries its body in its head text already.
    conn.send(c.request.find("\r\n\r\n") == std::string::npos ? c.request + "\r\n" : c.request);
    const std::string reply = conn.read_reply();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.request << "\n" << reply;
    const std::size_t head_end = reply.find("\r\n\r\n");
    // Without this stop, adding 4 to npos would wrap round to 3 and compare text from the status
    // line.
    ASSERT_NE(head_end, std::string::npos) << c.request;
    EXPECT_TRUE(reply.substr(head_end + 4).starts_with(c.body)) << c.request << "\n" << reply;
    if (c.status == refused) {
      EXPECT_NE(reply.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << reply;
      // The first letter is left out so that the header is found whether it is written with a
      // capital or a small a.
      EXPECT_EQ(reply.find("ccess-Control-Allow-Origin"), std::string::npos) << reply;
    }
  }
  // The refused POST carried a complete body asking for receive, so an unchanged mode proves that
  // it reached no handler.
  EXPECT_EQ(state_->mode.get(), "send");
  const std::string log = log_.take();
  EXPECT_NE(log.find("[REQ] GET /api/files - 421 "), std::string::npos) << log;
  EXPECT_NE(log.find("[REQ] OPTIONS /api/mode - 421 "), std::string::npos) << log;
}

TEST_F(ServiceTest, OffersOnlyFromThisComputer) {
  std::filesystem::path offered = root_ / "offered.txt";
  // A real, readable file, so the offer succeeds once below. The later refusal of the same body
  // then depends on the peer check alone.
  write(offered, "abc");
  // Built by the JSON library so that characters in the path which need escaping are escaped.
  const std::string body = nlohmann::json{{"filePath", offered.string()}}.dump();
  {
    // Loopback peers may offer.
    start();
    HttpReply r = fetch("POST", port_, "/api/files", {"Content-Type: application/json"}, body);
    EXPECT_EQ(r.body, R"({"success":true})");
    EXPECT_EQ(state_->shared_files.get().size(), 1u);
  }
  // Any other peer gets 403 and nothing changes.
  ServiceOptions o = options();
  // The test can connect only from this computer, so this check, which turns away each peer,
  // stands in for a remote one.
  o.offer_allowed = [](const auto&, const auto&) { return false; };
  start_with(o);  // a restart empties the list
  // Read after the restart, so that a change made by starting the service is not mistaken for an
  // effect of the refused offer.
  const auto stamp = state_->files_timestamp.get();
  HttpReply r = fetch("POST", port_, "/api/files", {"Content-Type: application/json"}, body);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "Files can be offered only from this computer");
  EXPECT_TRUE(state_->shared_files.get().empty());
  EXPECT_EQ(state_->files_timestamp.get(), stamp);
  // The other routes stay open.
  EXPECT_EQ(get("/api/files").status, 200);
}

}  // namespace
}  // namespace parcelora::testing
