#include "service/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "service/pipeline.h"
#include "service/http_syntax.h"
#include "service/server.h"

namespace parcelora {

namespace {

using asio::use_awaitable;
constexpr auto no_throw = asio::as_tuple(use_awaitable);
constexpr std::size_t header_limit = 16 * 1024;

void new_parser(std::optional<RequestParser>& parser) {
  parser.emplace();
  parser->body_limit(boost::none);
  parser->header_limit(header_limit);
}

// For a head whose Content-Length can't be read: when it is a POST of /api/upload, the head is
// parsed again without that field, so the route refuses it for its missing length and the request
// is logged. Any other request keeps the parser's plain 400.
bool reparse_upload_without_length(beast::flat_buffer& buffer, std::optional<RequestParser>& parser) {
  const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  std::string head;
  for (std::size_t at = 0; at <= end;) {
    const std::size_t next = bytes.find("\r\n", at) + 2;
    const std::string_view line = bytes.substr(at, next - at);
    const std::size_t colon = line.find(':');
    if (at == 0 || colon == std::string_view::npos || !beast::iequals(line.substr(0, colon), "content-length")) head += line;
    at = next;
  }
  head += "\r\n";
  new_parser(parser);
  boost::system::error_code ec;
  parser->put(asio::buffer(head), ec);
  if (ec || !parser->is_header_done()) return false;
  const auto& request = parser->get();
  if (request.method() != http::verb::post || !literal_path(split_target(request.target()).first, {"api", "upload"}))
    return false;
  buffer.consume(end + 4);
  return true;
}

// A body sent with a transfer coding whose last one is not chunked has no length anyone can find
// (RFC 9112 6.3): taken as bodiless, its bytes would run as the next request.
bool body_unframed(const RequestParser& parser) {
  return !parser.chunked() && parser.get().count(http::field::transfer_encoding) > 0;
}

enum class Head { ready, ready_without_length, gone };

// Reads the request head, which must arrive whole within the idle time from the moment the wait
// began: bytes that trickle in do not extend it, so a client can't hold a descriptor forever. Gone
// when the client closed, was too slow, was told to go (shutdown) or sent something that is not HTTP.
// Without length: the head's Content-Length was unreadable; its body can't be found, so the
// connection ends after the reply.
asio::awaitable<Head> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                std::optional<RequestParser>& parser, Server::Slot& slot, IdleTimeout idle) {
  stream.expires_after(idle);  // one deadline for every read of the head
  for (;;) {
    if (buffer.size() > 0) {
      slot.idle = false;
      boost::system::error_code ec;
      const std::size_t used = parser->put(buffer.data(), ec);
      if ((ec == http::error::bad_content_length || ec == http::error::multiple_content_length) &&
          reparse_upload_without_length(buffer, parser)) {
        co_return Head::ready_without_length;
      }
      buffer.consume(used);
      if (ec == http::error::need_more) ec = {};
      if (!ec && parser->is_header_done() && body_unframed(*parser)) ec = http::error::bad_transfer_encoding;
      if (ec) {
        // Not HTTP, a head too large or a body that can't be framed: say so once, then close.
        static constexpr std::string_view bad_request =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        stream.expires_after(idle);
        co_await asio::async_write(stream, asio::buffer(bad_request), no_throw);
        co_return Head::gone;
      }
      if (parser->is_header_done()) co_return Head::ready;
    }
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), no_throw);
    buffer.commit(n);
    if (ec && n == 0) co_return Head::gone;
  }
}

asio::awaitable<void> write_head(beast::tcp_stream& stream, http::response_header<>& head, IdleTimeout idle) {
  http::response<http::empty_body> msg{std::move(head)};
  http::response_serializer<http::empty_body> sr{msg};
  stream.expires_after(idle);
  co_await http::async_write_header(stream, sr, use_awaitable);
}

// Sends the reply: its head, and its body unless the request was a HEAD.
asio::awaitable<void> write_reply(beast::tcp_stream& stream, Reply& reply, bool head_only, IdleTimeout idle) {
  if (auto* res = std::get_if<Response>(&reply)) {
    if (head_only) {
      co_await write_head(stream, *res, idle);
    } else {
      stream.expires_after(idle);
      co_await http::async_write(stream, *res, use_awaitable);
    }
    co_return;
  }
  auto& streamed = std::get<StreamedReply>(reply);
  if (!head_only && !streamed.bytes.empty()) {
    // The head's fields stay as the producer set them: nothing here prepares the payload.
    http::response<http::string_body> msg{std::move(streamed.head), std::move(streamed.bytes)};
    stream.expires_after(idle);
    co_await http::async_write(stream, msg, use_awaitable);
  } else {
    co_await write_head(stream, streamed.head, idle);
  }
  if (!head_only && streamed.body) {
    BodyWriter writer(stream, idle);
    co_await streamed.body(writer);
  }
}

// Tells the client whether the connection stays open after this reply.
void set_connection(http::response_header<>& head, bool keep, unsigned version) {
  if (!keep) head.set(http::field::connection, "close");
  else if (version < 11) head.set(http::field::connection, "keep-alive");
}

// Lets the client read the last reply: closing with unread bytes in the receive queue would reset
// the connection and could destroy that reply. Bounded in time and bytes, and read in pieces the
// size of a head's, as many refused connections may linger here at once.
asio::awaitable<void> close_lingering(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  boost::system::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (!ec) {
    stream.expires_after(std::chrono::seconds(2));
    std::size_t discarded = 0;
    while (discarded < 4 * 1024 * 1024) {
      buffer.clear();
      auto [read_ec, n] = co_await stream.async_read_some(buffer.prepare(4096), no_throw);
      if (read_ec) break;
      discarded += n;
    }
  }
  stream.close();
}

// The connection's place in the server's list, from its first request to its close.
class Enrolment {
public:
  Enrolment(Server& server, beast::tcp_stream& stream) : server_(server), slot_(std::make_shared<Server::Slot>()) {
    slot_->executor = stream.get_executor();
    slot_->socket = &stream.socket();
    id_ = server_.enrol(slot_);
  }
  Enrolment(const Enrolment&) = delete;
  Enrolment& operator=(const Enrolment&) = delete;
  ~Enrolment() {
    slot_->socket = nullptr;
    server_.leave(id_);
  }
  Server::Slot& slot() const { return *slot_; }

private:
  Server& server_;
  std::shared_ptr<Server::Slot> slot_;
  std::uint64_t id_ = 0;
};

}  // namespace

asio::awaitable<void> serve_connection(std::shared_ptr<Server> server, asio::ip::tcp::socket socket) {
  const ServiceConfig& config = server->config();
  const IdleTimeout idle = config.options.idle_timeout;
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec).address();
  const auto local = socket.local_endpoint(ec).address();
  // A streamed reply sends its head and its body in separate writes; with Nagle the body would wait
  // for the client's delayed acknowledgement of the head (about 40 ms) on every keep-alive request.
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  // A body's reads try the socket before they wait for it (take_direct).
  socket.non_blocking(true, ec);
  beast::tcp_stream stream(std::move(socket));
  const Enrolment enrolment(*server, stream);
  Server::Slot& slot = enrolment.slot();

  beast::flat_buffer buffer;
  try {
    for (;;) {
      std::optional<RequestParser> parser;
      new_parser(parser);
      slot.idle = buffer.size() == 0;
      if (slot.idle && server->stopping()) break;
      const Head got = co_await read_head(stream, buffer, parser, slot, idle);
      if (got == Head::gone) break;

      auto& request = parser->get();
      BodyReader body(stream, buffer, *parser, idle);
      std::optional<std::uint64_t> length;
      if (const auto cl = parser->content_length()) length = *cl;
      Exchange exchange{request, body, length, peer, local};
      Reply reply = co_await handle_request(config, exchange);

      // An unread body would be taken for the next request: close instead of draining it.
      const bool keep = got == Head::ready && request.keep_alive() && body.done() && !server->stopping();
      set_connection(head_of(reply), keep, request.version());
      co_await write_reply(stream, reply, request.method() == http::verb::head, idle);
      if (!keep) break;
    }
  } catch (const std::exception&) {
    // The client went away, stayed silent too long, or a body broke off: drop the connection.
  }
  co_await close_lingering(stream, buffer);
}

}  // namespace parcelora
