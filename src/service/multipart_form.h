#pragma once
// A multipart form read from a request body as the handler asks for it.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/multipart.h"

namespace parcelora {

// The bytes of a request body as the connection reads them.
class BodySource {
public:
  virtual ~BodySource() = default;
  // The next piece of the body, valid until the next call; empty once the whole body has been
  // read. Throws boost::system::system_error when the connection fails before that.
  virtual boost::asio::awaitable<std::string_view> read_some() = 0;
};

class MultipartForm {
public:
  MultipartForm(std::string_view boundary, BodySource& body) : reader_(boundary), body_(body) {}
  // The next event of the form; never need_more. Data stays valid until the next call.
  // Throws when the connection fails.
  boost::asio::awaitable<MultipartEvent> next();

private:
  MultipartReader reader_;
  BodySource& body_;
};

}  // namespace parcelora
