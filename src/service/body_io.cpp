#include "service/body_io.h"

#include <algorithm>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

namespace parcelora {

namespace {

using asio::use_awaitable;
constexpr auto no_throw = asio::as_tuple(use_awaitable);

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

}  // namespace parcelora
