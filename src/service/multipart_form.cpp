/*
 * Feeds a MultipartReader from a BodySource, reading into four buffers in turn each time the
 * reader runs dry. The buffers' shared counts show whether a chunk handed out earlier is still in
 * use.
 */
#include "service/multipart_form.h"

namespace parcelora {

MultipartForm::MultipartForm(std::string_view boundary, BodySource& body) : reader_(boundary), body_(body) {}

boost::asio::awaitable<MultipartEvent> MultipartForm::next() {
  for (;;) {
    MultipartEvent ev = reader_.next();
    if (ev.kind != MultipartEvent::Kind::need_more) co_return ev;
    turn_ = (turn_ + 1) % pieces;
    std::shared_ptr<char[]>& piece = pieces_[turn_];
    // One release() may not free this buffer, so it is asked up to four times; after that a new
    // buffer takes its place.
    for (int tries = 0; piece.use_count() > 1 && holder_ != nullptr && tries < static_cast<int>(pieces); ++tries) {
      co_await holder_->release();
    }
    // Made when first needed, so that a small form takes one piece; one still held is never refilled.
    if (!piece || piece.use_count() > 1) piece.reset(new char[piece_size]);
    const std::size_t n = co_await body_.read_some(boost::asio::buffer(piece.get(), piece_size));
    if (n == 0) {
      reader_.finish();
    } else {
      reader_.feed(std::string_view(piece.get(), n));
    }
  }
}

std::shared_ptr<const char[]> MultipartForm::holder_of(std::string_view data) const {
  for (const auto& piece : pieces_) {
    if (piece && data.data() >= piece.get() && data.data() + data.size() <= piece.get() + piece_size) return piece;
  }
  return nullptr;
}

}  // namespace parcelora
