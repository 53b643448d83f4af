#pragma once
// Opening the files that are served: on the calling thread when the kernel's caches hold the path
// and the pages, else on an open thread (open_threads.h) for at most a limit. A small file is read
// whole as it opens.
#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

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

}  // namespace parcelora
