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

}  // namespace

BodyReader::BodyReader(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser, IdleTimeout idle)
    : stream_(stream), buffer_(buffer), parser_(parser), idle_(idle), batch_(stream.socket()) {}

asio::awaitable<void> BodyReader::start() {
  if (started_) co_return;
  started_ = true;
  const auto expect = parser_.get().find(http::field::expect);
  if (expect != parser_.get().end() && beast::iequals(expect->value(), "100-continue")) {
    static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(idle_);
    co_await asio::async_write(stream_, asio::buffer(interim), use_awaitable);
  }
  // A body of declared length is counted here and read past the parser, straight into the
  // caller's buffer, in reads as large as that buffer.
  if (const auto left = parser_.content_length_remaining(); left && !parser_.chunked()) direct_left_ = *left;
}

asio::awaitable<std::size_t> BodyReader::read_some(asio::mutable_buffer into) {
  if (done() || into.size() == 0) co_return 0;
  co_await start();
  if (direct_left_) {
    for (;;) {
      if (const auto got = take_direct(into)) co_return *got;
      co_await wait_for(into.size(), false);
    }
  }
  auto& body = parser_.get().body();
  for (;;) {
    body.data = into.data();
    body.size = into.size();
    stream_.expires_after(idle_);
    auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser_, no_throw);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) throw boost::system::system_error(ec);
    const std::size_t got = into.size() - body.size;
    if (got > 0 || parser_.is_done()) co_return got;
  }
}

asio::awaitable<std::optional<std::size_t>> BodyReader::read_ready(asio::mutable_buffer into) {
  if (done() || into.size() == 0) co_return 0;
  co_await start();
  if (!direct_left_) co_return co_await read_some(into);
  co_return take_direct(into);
}

std::optional<std::size_t> BodyReader::take_direct(asio::mutable_buffer into) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), *direct_left_));
  auto* at = static_cast<char*>(into.data());
  // First what came with the head (or during a wait); bytes past the body stay for the next request.
  std::size_t got = asio::buffer_copy(asio::buffer(at, want), buffer_.data());
  buffer_.consume(got);
  auto& socket = stream_.socket();
  while (got < want) {
    // Bytes that are waiting are taken now, without a round through the scheduler; the socket is
    // non-blocking, so this never waits.
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(at + got, want - got), ec);
    if (!ec) {
      got += n;
      continue;
    }
    if (ec != asio::error::would_block) throw boost::system::system_error(ec);
    break;
  }
  if (got == 0) return std::nullopt;
  *direct_left_ -= got;
  return got;
}

asio::awaitable<bool> BodyReader::wait_for(std::size_t want, bool stop_when_silent) {
  co_await start();
  if (done() || !direct_left_ || buffer_.size() > 0) co_return true;
  // Woken once `want` bytes can be read (or the body ends), not for every segment the client
  // sends. The first bytes land in the connection's buffer, which take_direct() reads first.
  constexpr std::size_t small = 1024;
  const std::uint64_t left = *direct_left_;
  batch_.arm(static_cast<std::size_t>(std::min<std::uint64_t>(want, left)), stop_when_silent);
  stream_.expires_after(idle_);
  auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(static_cast<std::size_t>(std::min<std::uint64_t>(left, small))), no_throw);
  buffer_.commit(n);
  const bool silent = batch_.disarm();
  if (ec && !(silent && ec == asio::error::operation_aborted)) throw boost::system::system_error(ec);
  co_return n > 0 || !silent;
}

asio::awaitable<void> BodyWriter::write(asio::const_buffer bytes) {
  while (bytes.size() > 0) {
    stream_.expires_after(idle_);
    bytes += co_await stream_.async_write_some(bytes, use_awaitable);
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Server> server, asio::ip::tcp::socket socket) {
  const ServiceConfig& config = server->config();
  const IdleTimeout idle = config.options.idle_timeout;
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec).address();
  const auto local = socket.local_endpoint(ec).address();
  // A streamed reply sends its head and its body in separate writes; with Nagle the body would wait
  // for the client's delayed acknowledgement of the head (about 40 ms) on every keep-alive request.
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  // A body's reads try the socket before they wait for it (read_direct).
  socket.non_blocking(true, ec);
  beast::tcp_stream stream(std::move(socket));

  auto slot = std::make_shared<Server::Slot>();
  slot->executor = stream.get_executor();
  slot->socket = &stream.socket();
  const std::uint64_t id = server->enrol(slot);
  struct Leave {
    Server& server;
    Server::Slot& slot;
    std::uint64_t id;
    ~Leave() {
      slot.socket = nullptr;
      server.leave(id);
    }
  } leave{*server, *slot, id};

  beast::flat_buffer buffer;
  try {
    for (;;) {
      std::optional<RequestParser> parser;
      new_parser(parser);
      slot->idle = buffer.size() == 0;
      if (slot->idle && server->stopping()) break;
      const Head got = co_await read_head(stream, buffer, parser, *slot, idle);
      if (got == Head::gone) break;

      BodyReader body(stream, buffer, *parser, idle);
      auto& request = parser->get();
      std::optional<std::uint64_t> length;
      if (const auto cl = parser->content_length()) length = *cl;
      Exchange exchange{request, body, length, peer, local};
      Reply reply = co_await handle_request(config, exchange);

      // An unread body would be taken for the next request: close instead of draining it.
      const bool keep = got == Head::ready && request.keep_alive() && body.done() && !server->stopping();
      auto& head = head_of(reply);
      if (!keep) head.set(http::field::connection, "close");
      else if (request.version() < 11) head.set(http::field::connection, "keep-alive");
      const bool head_only = request.method() == http::verb::head;
      if (auto* res = std::get_if<Response>(&reply)) {
        if (head_only) {
          co_await write_head(stream, *res, idle);
        } else {
          stream.expires_after(idle);
          co_await http::async_write(stream, *res, use_awaitable);
        }
      } else {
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
      if (!keep) break;
    }
  } catch (const std::exception&) {
    // The client went away, stayed silent too long, or a body broke off: drop the connection.
  }
  // Let the client read the last reply: closing with unread bytes in the receive queue would reset
  // the connection and could destroy that reply. Bounded in time and bytes, and read in pieces the
  // size of a head's, as many refused connections may linger here at once.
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

}  // namespace parcelora
