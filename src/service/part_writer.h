#pragma once
// The file work of one uploaded part, done in order by at most one job at a time.
//
// The job keeps going while work is queued, so a client that sends faster than the disk takes
// costs no hand-over per piece, one upload never holds more than one pool thread, and writes to
// one file never wait for each other's lock on it. Nothing runs before the request first waits,
// so a small part is queued whole by then: it is created, written, measured and closed in a
// single job, on the worker's near thread when that is free (near_thread.h).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "service/multipart_form.h"

namespace parcelora {

// An OS error code, or a write that accepted no bytes.
struct IoError {
  int code = 0;
  bool write_zero = false;
};

// The file of the part being written. Unless kept, it is removed when dropped, also once closed,
// so a request abandoned mid-part (or before it took its finished part) leaves no file that looks
// like a received one.
class PartFile {
public:
  PartFile() = default;
  PartFile(int fd, std::string path) : fd_(fd), path_(std::move(path)), owned_(true) {}
  PartFile(PartFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}
  PartFile& operator=(PartFile&& other) noexcept;
  ~PartFile() { remove(); }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the file; it is still removed when dropped.
  void close();
  // Closes the file and keeps it on disk.
  void keep();
  // Closes the file and removes it; a failed removal is ignored.
  void remove();

private:
  int fd_ = -1;
  std::string path_;
  bool owned_ = false;  // removed when dropped
};

struct Created {
  PartFile file;
  std::string stored_name;
  int error = 0;  // the creation failed with this code
};

// Writes the bytes at the offset, whole; a write that accepts no bytes is an error.
std::optional<IoError> write_all(int fd, std::string_view bytes, std::uint64_t offset);

class PartWriter : public PieceHolder {
public:
  explicit PartWriter(boost::asio::thread_pool& pool);
  ~PartWriter() override;  // a job still running finishes on its own; an unkept file is then removed

  // Queued in this order: the creation, the writes, then the finish (fstat, close). The request
  // keeps the finished file once it has taken it.
  void create(std::function<Created()> make);
  // The piece is held until its bytes are written (or skipped), then given back: take_returned().
  void write(std::shared_ptr<const char[]> piece, std::string_view data, std::uint64_t offset);
  void finish();

  // Until everything queued is done.
  boost::asio::awaitable<void> wait_until_idle();
  // Until one more queued step is done (a piece is free again), or nothing is left.
  boost::asio::awaitable<void> wait_for_free_piece() override;
  std::vector<std::shared_ptr<const char[]>> take_returned() override;

  // What is known so far, without waiting. After wait_until_idle(), the outcome of everything queued.
  bool failed() const;  // the creation or a write has failed: later steps are skipped
  int create_error() const;
  std::optional<IoError> write_error() const;
  // After wait_until_idle(): the created file (kept once finished), and the size fstat reported at the finish.
  Created take_created();
  std::optional<IoError> metadata_error() const;
  std::uint64_t size() const;

private:
  struct Shared;
  void push(std::function<void(Shared&)> step, bool last = false);
  boost::asio::awaitable<void> wait(bool any_step);

  boost::asio::thread_pool& pool_;
  std::shared_ptr<Shared> shared_;  // also held by a running job, which may outlive the request
};

}  // namespace parcelora
