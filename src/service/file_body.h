#pragma once
// Streams part of an open file to the connection: the kernel hands the bytes straight from the
// file to the socket (sendfile), 524288 bytes a call, on the blocking pool (a range may need the
// disk). A step goes on while the socket takes whole chunks; when it is full, the next step waits
// until it takes more, so a slow client slows the reading. At most `size` bytes are sent; a file
// that ends before breaks the transfer off, so the client sees it incomplete rather than waiting
// for bytes that never come.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "service/exchange.h"

namespace parcelora {

// An open file descriptor, closed by its last owner.
struct FileHandle {
  int fd = -1;
  explicit FileHandle(int f) : fd(f) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
};

// A file opened for sending. A small regular file is read whole at once, so that its reply goes out
// with its head in one write and never needs the blocking pool again.
struct OpenedFile {
  std::shared_ptr<FileHandle> file;  // null when the open failed
  int error = 0;                     // errno of the failed open or fstat, or ETIMEDOUT
  struct stat st {};
  std::string bytes;  // the whole content, when `whole`
  bool whole = false;
};

// Files up to this size are read into memory when opened.
inline constexpr std::size_t small_file_limit = 64 * 1024;

// Opens the file for reading and fstats it. When the path and the pages are in the kernel's caches
// this happens on the calling thread without waiting for the disk; otherwise on an open thread
// (open_threads.h), waited for at most `limit`: then the error is ETIMEDOUT. What is not a regular
// file is opened without waiting (a FIFO for a writer) and not read: the caller tells by st.
asio::awaitable<OpenedFile> open_for_sending(std::string path, IdleTimeout limit);

asio::awaitable<void> send_file_range(BodyWriter& out, std::shared_ptr<FileHandle> file, std::uint64_t offset,
                                      std::uint64_t size, asio::thread_pool& blocking);

}  // namespace parcelora
