#pragma once
// The bytes of a request body as a reader of the body asks for them.
#include <cstddef>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

namespace parcelora {

// The bytes of a request body as the connection reads them. Each call throws
// boost::system::system_error when the connection fails.
class BodySource {
public:
  virtual ~BodySource() = default;
  // Reads up to into.size() bytes of the body; 0 once the whole body has been read.
  virtual boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer into) = 0;
  // As read_some, but without waiting for the client: none when nothing has come yet.
  virtual boost::asio::awaitable<std::optional<std::size_t>> read_ready(boost::asio::mutable_buffer into) {
    co_return co_await read_some(into);
  }
  // Until bytes have come (`want` of them, or what came within a short window) or the body has
  // ended; no caller's buffer is held meanwhile. False when nothing came within that window: the
  // client keeps the body waiting. With want 1, until the first byte, however long it takes.
  virtual boost::asio::awaitable<bool> wait(std::size_t /*want*/) { co_return true; }
};

}  // namespace parcelora
