// Starting, stopping and restarting the service; graceful shutdown; the idle rule.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "service_fixture.h"

namespace parcelora::testing {
namespace {

using namespace std::chrono_literals;

bool refused_within(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (connection_refused(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(ServiceTest, StartAnswersAndPrintsItsLines) {
  const StartAnswer a = start();
  EXPECT_EQ(a.text, "服务已启动，监听 127.0.0.1:0");
  EXPECT_NE(a.bound_port, 0);
  EXPECT_EQ(log_.take(), "Resolved dist path: \"" + pages_.string() + "\"\nServer started successfully on 127.0.0.1:0\n");
  EXPECT_EQ(get("/api/is-scanned").body, R"({"mode":"send","scanned":false})");
}

TEST_F(ServiceTest, StartErrors) {
  start();
  const std::uint16_t running = port_;
  state_->shared_files.set({SharedFile{"a", 1, "/a"}});
  state_->is_scanned.set(true);
  const auto start_at = [&](const std::string& ip, std::uint16_t port, const std::string& save) {
    return start_server_cmd(state_, *runtime_, window_origin, ip, port, save, options());
  };
  log_.take();

  StartAnswer a = start_at("127.0.0.1", 0, (root_ / "missing").string());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "保存路径不存在: " + (root_ / "missing").string());
  EXPECT_EQ(log_.take(), "");  // fails before the pages folder is looked up
  // The state is reset all the same, and the running service still answers.
  EXPECT_TRUE(state_->shared_files.get().empty());
  EXPECT_FALSE(state_->is_scanned.get());
  EXPECT_EQ(get("/api/files").status, 200);

  // A file is not a folder to save into.
  write(root_ / "plain.txt", "x");
  a = start_at("127.0.0.1", 0, (root_ / "plain.txt").string());
  EXPECT_EQ(a.text, "保存路径不存在: " + (root_ / "plain.txt").string());

  for (const std::string ip : {"localhost", " 127.0.0.1", "[::1]", "127.0.0.1:80", "fe80::1%lo"}) {
    log_.take();
    a = start_at(ip, 8080, save_.string());
    EXPECT_FALSE(a.ok) << ip;
    EXPECT_EQ(a.text, "端口 8080 已被占用或无法在 " + ip + " 上启动服务，请检查网络设置");
    EXPECT_EQ(log_.take(), "Resolved dist path: \"" + pages_.string() + "\"\n") << ip;
  }
  EXPECT_EQ(get("/api/files").status, 200);  // an address error leaves the service running

  // A port that another socket listens on.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t taken = ntohs(addr.sin_port);
  a = start_at("127.0.0.1", taken, save_.string());
  EXPECT_EQ(a.text, "端口 " + std::to_string(taken) + " 已被占用或无法在 127.0.0.1 上启动服务，请检查网络设置");
  ::close(other);
  // That failed bind had already replaced the running service, which now drains and closes.
  EXPECT_TRUE(refused_within(running, 2000ms));
  stop_server_cmd(state_);  // takes the orphaned sender; nothing happens
}

TEST_F(ServiceTest, StopsAnswerNullAndStopAccepting) {
  stop_server_cmd(state_);  // before any start
  start();
  EXPECT_EQ(get("/api/mode").status, 200);
  stop_server_cmd(state_);
  stop_server_cmd(state_);
  EXPECT_TRUE(refused_within(port_, 2000ms));
  EXPECT_EQ(state_->shutdown_sender.get(), nullptr);
}

TEST_F(ServiceTest, GracefulStopFinishesOpenExchangesAndClosesIdleOnes) {
  const std::size_t size = 64 * 1024 * 1024;
  write(pages_ / "big.bin", std::string(size, 'z'));
  start();
  RawConnection idle(port_);
  idle.send("GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_FALSE(idle.read_reply().empty());

  RawConnection download(port_);
  download.send("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string head = download.read_bytes(200);
  ASSERT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
  const std::size_t head_end = head.find("\r\n\r\n") + 4;
  // The request log line is out once the head is decided, long before the body has gone.
  EXPECT_NE(log_.take().find("[REQ] GET /big.bin - 200 "), std::string::npos);

  stop_server_cmd(state_);
  EXPECT_TRUE(refused_within(port_, 2000ms));
  EXPECT_TRUE(idle.closed_within(2000ms));

  std::size_t got = head.size() - head_end;
  while (got < size) {
    const std::string piece = download.read_bytes(std::min<std::size_t>(1 << 20, size - got));
    if (piece.empty()) break;
    got += piece.size();
  }
  EXPECT_EQ(got, size);
  EXPECT_TRUE(download.closed_within(2000ms));  // no further request is waited for
}

TEST_F(ServiceTest, RestartOnTheSamePortSucceeds) {
  start();
  const std::uint16_t port = port_;
  RawConnection idle(port);
  idle.send("GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_FALSE(idle.read_reply().empty());
  state_->shared_files.set({SharedFile{"a", 1, "/a"}});

  for (int i = 0; i < 3; ++i) {
    const StartAnswer a = start(port);
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.bound_port, port);
    EXPECT_EQ(get("/api/files").body.substr(0, 12), R"({"files":[],)");
  }
  EXPECT_TRUE(idle.closed_within(2000ms));
}

TEST_F(ServiceTest, TwoStartsAtOnceBothSucceed) {
  StartAnswer a, b;
  std::thread t1([&] { a = start_server_cmd(state_, *runtime_, window_origin, "127.0.0.1", 0, save_.string(), options()); });
  std::thread t2([&] { b = start_server_cmd(state_, *runtime_, window_origin, "127.0.0.1", 0, save_.string(), options()); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a.ok && b.ok);
  // One replaced the other: exactly one still accepts, and a stop ends it.
  // The replaced listener is closed before the replacing start answers.
  EXPECT_NE(connection_refused(a.bound_port), connection_refused(b.bound_port));
  stop_server_cmd(state_);
  EXPECT_TRUE(refused_within(a.bound_port, 2000ms));
  EXPECT_TRUE(refused_within(b.bound_port, 2000ms));

  // Two starts on one fixed port at once: the later bind waits for the earlier listener to close.
  const std::uint16_t port = a.bound_port;
  std::thread t3([&] { a = start_server_cmd(state_, *runtime_, window_origin, "127.0.0.1", port, save_.string(), options()); });
  std::thread t4([&] { b = start_server_cmd(state_, *runtime_, window_origin, "127.0.0.1", port, save_.string(), options()); });
  t3.join();
  t4.join();
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(b.ok) << b.text;
  port_ = port;
  EXPECT_EQ(get("/api/mode").status, 200);
}

class IdleTest : public ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ServiceOptions o = options();
    o.idle_timeout = 300ms;
    start_with(o);
  }
};

TEST_F(IdleTest, SilentClientsAreCutOff) {
  RawConnection nothing(port_);
  RawConnection half_head(port_);
  half_head.send("GET /api/mode HTTP/1.1\r\nHo");
  RawConnection half_body(port_);
  half_body.send("POST /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20\r\n\r\n{\"mo");
  RawConnection between(port_);
  between.send("GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_FALSE(between.read_reply().empty());
  for (RawConnection* c : {&nothing, &half_head, &half_body, &between}) EXPECT_TRUE(c->closed_within(3000ms));
}

}  // namespace
}  // namespace parcelora::testing
