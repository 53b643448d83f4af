// Clients that send slowly, against a service with a short idle time.
#include <chrono>
#include <string>
#include <thread>

#include "service_fixture.h"

namespace parcelora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto idle = 300ms;

class SlowClientTest : public ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ServiceOptions o = options();
    o.idle_timeout = idle;
    start_with(o);
  }
};

// One byte every 50 ms keeps no connection open past the head's deadline.
TEST_F(SlowClientTest, TrickledHeadIsDroppedAtItsDeadline) {
  const std::string head = "GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + std::string(40, 'a');  // never ends
  RawConnection c(port_);
  const auto began = Clock::now();
  bool closed = false;
  for (char byte : head) {
    c.send(std::string(1, byte));
    if ((closed = c.closed_within(50ms))) break;
  }
  const auto lasted = Clock::now() - began;
  EXPECT_TRUE(closed) << "still open after the whole trickle";
  EXPECT_GE(lasted, idle - 50ms);
  EXPECT_LT(lasted, idle + 1500ms);  // the whole trickle would take over 4 s
}

// A body keeps the inactivity rule: one that keeps moving is never cut, however long it takes.
TEST_F(SlowClientTest, BodyThatKeepsMovingIsServed) {
  const std::string body = R"({"mode":"receive"})";
  RawConnection c(port_);
  c.send("POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n");
  // 18 bytes, one every third of the idle time: far longer than the idle time in all.
  const auto began = Clock::now();
  for (char byte : body) {
    std::this_thread::sleep_for(idle / 3);
    c.send(std::string(1, byte));
  }
  ASSERT_GT(Clock::now() - began, 2 * idle);
  const std::string reply = c.read_reply();
  EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with(R"({"mode":"receive","success":true})")) << reply;
  EXPECT_EQ(state_->mode.get(), "receive");
}

// A body whose last bytes came in one segment after a short pause, then the next request on the
// same connection: its head, shorter than that segment, is read at once.
TEST_F(SlowClientTest, HeadAfterABodyIsReadAtOnce) {
  const std::string body = R"({"mode":"receive"})" + std::string(4000, ' ');
  RawConnection c(port_);
  c.send("POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 1));
  std::this_thread::sleep_for(5ms);  // the service now waits for the rest, within one batching window
  c.send(body.substr(1));
  EXPECT_NE(c.read_reply().find("HTTP/1.1 200 OK"), std::string::npos);
  c.send("GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(c.read_reply().find("HTTP/1.1 200 OK"), std::string::npos);  // unseen, it would be dropped as idle
}

// The deadline counts from when the service starts waiting for each head, also on a kept connection.
TEST_F(SlowClientTest, EachHeadOnAKeptConnectionHasItsOwnDeadline) {
  RawConnection c(port_);
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(idle / 2);
    c.send("GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(c.read_reply().find("HTTP/1.1 200 OK"), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace parcelora::testing
