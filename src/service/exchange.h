#pragma once
// What a route sees of one request on its connection, and the reply forms it answers with.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "service/read_batch.h"
#include "service/refusal.h"

namespace parcelora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using RequestParser = http::request_parser<http::buffer_body>;
using Response = http::response<http::string_body>;
using IdleTimeout = std::chrono::steady_clock::duration;

// Pulls the request body from the connection piece by piece. Each piece may take up to the idle
// timeout; a body that keeps arriving is never cut. A client that sent "Expect: 100-continue" gets
// its interim answer on the first read.
class BodyReader {
public:
  BodyReader(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser, IdleTimeout idle);
  // Reads up to into.size() bytes of the body; 0 once the body has ended. Throws
  // boost::system::system_error when the client breaks off, stays silent too long or sends a broken body.
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer into);
  // As read_some, without waiting for the client: none when nothing has come yet.
  asio::awaitable<std::optional<std::size_t>> read_ready(asio::mutable_buffer into);
  // Until bytes have come: `want` of them, or what came within the batch window (ReadBatch). While
  // it waits, only a small buffer of the connection's own is held. False when nothing came within
  // the window; with want 1, until the first byte. A chunked body's reads wait on their own.
  asio::awaitable<bool> wait(std::size_t want) { return wait_for(want, true); }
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

// A reply whose head is decided before its body is sent. The producer sets every header, the
// Content-Length included; the head is sent with its fields in the order they were inserted.
// body streams the bytes; it is not called for HEAD requests, and an empty one sends no body.
// bytes is a body already in memory (body then stays empty): it goes out with the head in one write.
struct StreamedReply {
  http::response_header<> head;
  std::function<asio::awaitable<void>(BodyWriter&)> body;
  std::string bytes;
};

using RouteAnswer = std::variant<Response, StreamedReply, RouteRefusal>;

// One request whose head has been read; its body has not been touched yet.
struct Exchange {
  http::request<http::buffer_body>& request;
  BodyReader& body;
  std::optional<std::uint64_t> content_length;  // none without the header or with a chunked body
  asio::ip::address peer;
  asio::ip::address local;
};

Response json_reply(const std::string& json_text);
Response text_reply(http::status status, std::string content_type, std::string body);

}  // namespace parcelora
