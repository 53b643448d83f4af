// How a request body is read from its connection: how many reads a body that arrives in many
// small segments takes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

#include "http_client.h"
#include "service/exchange.h"

namespace parcelora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

struct Outcome {
  std::size_t reads = 0;
  std::size_t bytes = 0;
  Clock::duration spent{};  // from the first read of the body to its end
  std::string error;
};

// Serves one request on the accepted socket: reads its head, then its body in reads of up to
// 256 KiB, as an upload does.
asio::awaitable<void> read_one_body(tcp::socket socket, Outcome& out) {
  socket.non_blocking(true);  // as the service's connections are
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  RequestParser parser;
  parser.body_limit(boost::none);
  try {
    co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
    BodyReader body(stream, buffer, parser, 5s);
    std::vector<char> into(256 * 1024);
    const auto began = Clock::now();
    for (;;) {
      const std::size_t n = co_await body.read_some(asio::buffer(into));
      if (n == 0) break;
      ++out.reads;
      out.bytes += n;
    }
    out.spent = Clock::now() - began;
  } catch (const std::exception& e) {
    out.error = e.what();
  }
}

// A client that sends its body in small segments, one after another, is not read once per
// segment: a read waits until the buffer could be filled (or the body ends), but never longer
// than the batching window.
TEST(BodyReaderTest, SegmentsOfABodyShareReads) {
  constexpr std::size_t segments = 48;
  constexpr std::size_t segment = 4096;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  RawConnection client(acceptor.local_endpoint().port());
  ASSERT_TRUE(client.connected());
  client.send_without_delay();
  Outcome out;
  asio::co_spawn(io, read_one_body(acceptor.accept(), out), asio::detached);
  std::thread sender([&client] {
    client.send("POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(segments * segment) + "\r\n\r\n");
    for (std::size_t i = 0; i < segments; ++i) {
      std::this_thread::sleep_for(200us);  // a reader woken per segment would read each on its own
      client.send(std::string(segment, static_cast<char>('a' + i % 26)));
    }
  });
  io.run();
  sender.join();

  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.bytes, segments * segment);
  // A wait ends on the last byte of the body or when its window passes, and each wait may be
  // followed by one read of bytes that came meanwhile. The last wait may end inside a window (on
  // the body's last byte), so a part of a window counts as one.
  const auto window = ReadBatch::max_wait;
  const std::size_t windows = static_cast<std::size_t>((out.spent + window - Clock::duration(1)) / window);
  const double spent_ms = std::chrono::duration<double, std::milli>(out.spent).count();
  EXPECT_LE(out.reads, 2 * windows + 2) << "spent " << spent_ms << " ms";
  // A bound of its own that does not grow with a loaded machine's stretched sending, so a read per
  // segment never passes: unloaded, the segments take about a window to send and share two to four
  // reads; the bound leaves room for a sending stretched several times over.
  EXPECT_LE(out.reads, segments / 4) << "spent " << spent_ms << " ms";
}

}  // namespace
}  // namespace parcelora::testing
