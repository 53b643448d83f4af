#pragma once
// A multipart form read from a request body as the handler asks for it.
#include <cstddef>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include "service/multipart.h"

namespace parcelora {

// The bytes of a request body as the connection reads them.
class BodySource {
public:
  virtual ~BodySource() = default;
  // Reads up to into.size() bytes of the body; 0 once the whole body has been read. Throws
  // boost::system::system_error when the connection fails before that.
  virtual boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer into) = 0;
};

// Whoever keeps piece buffers past the next event (a write still in flight): the form waits for
// release() before it refills a buffer that is still held.
class PieceHolder {
public:
  virtual ~PieceHolder() = default;
  virtual boost::asio::awaitable<void> release() = 0;
};

class MultipartForm {
public:
  // The body is read into these buffers in turn, so that some can be written to disk while the
  // next is read: together they bound the memory of an upload.
  static constexpr std::size_t pieces = 4;
  static constexpr std::size_t piece_size = 256 * 1024;

  MultipartForm(std::string_view boundary, BodySource& body);
  // The next event of the form; never need_more. Data stays valid until the next call, or for
  // as long as the buffer from holder_of() is held. Throws when the connection fails.
  boost::asio::awaitable<MultipartEvent> next();
  // The next event if the bytes already read hold it; need_more when it takes another read.
  MultipartEvent next_ready() { return reader_.next(); }
  // The piece buffer that holds a data chunk, which is not refilled while held (with a holder
  // set); null for the few bytes that the reader keeps itself.
  std::shared_ptr<const char[]> holder_of(std::string_view data) const;
  void set_holder(PieceHolder* holder) { holder_ = holder; }

private:
  MultipartReader reader_;
  BodySource& body_;
  std::shared_ptr<char[]> pieces_[pieces];
  std::size_t turn_ = 0;
  PieceHolder* holder_ = nullptr;
};

}  // namespace parcelora
