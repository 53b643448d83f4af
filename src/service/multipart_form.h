#pragma once
// A multipart form read from a request body as the handler asks for it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include "service/multipart.h"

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

// Whoever keeps piece buffers past the next event (a write still in flight). A lent piece comes
// back through take_returned(), under the holder's own lock, so that its last use is over before
// the form refills it.
class PieceHolder {
public:
  virtual ~PieceHolder() = default;
  // Until one more lent piece may have come back, or none is out.
  virtual boost::asio::awaitable<void> wait_for_free_piece() = 0;
  virtual std::vector<std::shared_ptr<const char[]>> take_returned() = 0;
};

class MultipartForm {
public:
  // The body is read into these buffers in turn, so that some can be written to disk while the
  // next is read. A piece that a write still holds after a few waits for its holder stays with it
  // and the slot takes a new one, so a slow disk may hold more than these until its writes are
  // done. A body whose client keeps it waiting holds none of them (once what came is written).
  static constexpr std::size_t pieces = 4;
  static constexpr std::size_t piece_size = 256 * 1024;

  MultipartForm(std::string_view boundary, BodySource& body);
  ~MultipartForm();
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;
  // The next event of the form; never need_more. Data stays valid until the next call, or for
  // as long as the piece from lend() is out. Throws when the connection fails.
  boost::asio::awaitable<MultipartEvent> next();
  // The next event if the bytes already read hold it; need_more when it takes another read.
  MultipartEvent next_ready() { return reader_.next(); }
  // The piece buffer that holds a data chunk, lent to the holder: not refilled until the holder
  // gives it back. Null for the few bytes that the reader keeps itself.
  std::shared_ptr<const char[]> lend(std::string_view data);
  // The holder of the pieces lent from now on; what the previous one gave back is taken first.
  void set_holder(PieceHolder* holder);

private:
  struct Slot {
    std::shared_ptr<char[]> piece;
    int lent = 0;  // copies out with the holder
  };
  boost::asio::awaitable<void> read_more();
  boost::asio::awaitable<Slot*> free_slot();
  boost::asio::awaitable<void> settle();
  void take_back();
  void give_up_free_pieces();

  MultipartReader reader_;
  BodySource& body_;
  Slot slots_[pieces];
  std::size_t turn_ = 0;
  PieceHolder* holder_ = nullptr;
};

}  // namespace parcelora
