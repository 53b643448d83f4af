#include "service/multipart_form.h"

namespace parcelora {

boost::asio::awaitable<MultipartEvent> MultipartForm::next() {
  for (;;) {
    MultipartEvent ev = reader_.next();
    if (ev.kind != MultipartEvent::Kind::need_more) co_return ev;
    const std::string_view piece = co_await body_.read_some();
    if (piece.empty()) {
      reader_.finish();
    } else {
      reader_.feed(piece);
    }
  }
}

}  // namespace parcelora
