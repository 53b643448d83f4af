#pragma once
// Streams part of an open file to the connection: the kernel hands the bytes straight from the
// file to the socket (sendfile), 524288 bytes a call, on the blocking pool (a range may need the
// disk). A step goes on while the socket takes whole chunks; when it is full, the next step waits
// until it takes more, so a slow client slows the reading. At most `size` bytes are sent; a file
// that ends before breaks the transfer off, so the client sees it incomplete rather than waiting
// for bytes that never come.
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "service/exchange.h"
#include "service/file_open.h"

namespace parcelora {

asio::awaitable<void> send_file_range(BodyWriter& out, std::shared_ptr<FileHandle> file, std::uint64_t offset,
                                      std::uint64_t size, asio::thread_pool& blocking);

}  // namespace parcelora
