#pragma once
// A request body read from its connection and a reply body written to it, piece by piece.
#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "service/body_source.h"
#include "service/read_batch.h"

namespace parcelora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using RequestParser = http::request_parser<http::buffer_body>;
using IdleTimeout = std::chrono::steady_clock::duration;

// Pulls the request body from the connection piece by piece. Each piece may take up to the idle
// timeout; a body that keeps arriving is never cut. A client that sent "Expect: 100-continue" gets
// its interim answer on the first read.
class BodyReader final : public BodySource {
public:
  BodyReader(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser, IdleTimeout idle);
  // Reads up to into.size() bytes of the body; 0 once the body has ended. Throws
  // boost::system::system_error when the client breaks off, stays silent too long or sends a broken body.
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer into) override;
  // As read_some, without waiting for the client: none when nothing has come yet.
  asio::awaitable<std::optional<std::size_t>> read_ready(asio::mutable_buffer into) override;
  // Until bytes have come: `want` of them, or what came within the batch window (ReadBatch). While
  // it waits, only a small buffer of the connection's own is held. False when nothing came within
  // the window; with want 1, until the first byte. A chunked body's reads wait on their own.
  asio::awaitable<bool> wait(std::size_t want) override { return wait_for(want, true); }
  bool done() const { return parser_.is_done() || (direct_left_ && *direct_left_ == 0); }

private:
  asio::awaitable<void> start();
  std::optional<std::size_t> take_direct(asio::mutable_buffer into);
  asio::awaitable<bool> wait_for(std::size_t want, bool stop_when_silent);

  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  IdleTimeout idle_;
  bool started_ = false;
  std::optional<std::uint64_t> direct_left_;  // body bytes still to come, once counted here
  ReadBatch batch_;                           // the waits of a body read here
};

// Writes a streamed reply body to the connection. Each write waits for the client to take the bytes
// (backpressure); every piece taken restarts the idle timeout. Throws system_error when the client is gone.
class BodyWriter {
public:
  BodyWriter(beast::tcp_stream& stream, IdleTimeout idle) : stream_(stream), idle_(idle) {}
  asio::awaitable<void> write(asio::const_buffer bytes);
  // For bodies sent past the stream (sendfile): the connection and its idle timeout.
  beast::tcp_stream& stream() { return stream_; }
  IdleTimeout idle() const { return idle_; }

private:
  beast::tcp_stream& stream_;
  IdleTimeout idle_;
};

}  // namespace parcelora
