#pragma once
// A multipart form read from a request body as the handler asks for it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include "service/body_source.h"
#include "service/multipart.h"

namespace parcelora {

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
