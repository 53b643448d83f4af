#pragma once
// GET /api/download/<name>: an offered file, streamed from where it lies as an attachment.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "service/state.h"

namespace parcelora {

// An open file descriptor, closed when dropped.
class OpenFile {
public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  ~OpenFile();
  int fd() const { return fd_; }

private:
  int fd_ = -1;
};

struct DownloadReply {
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::uint64_t size = 0;                                     // as announced in Content-Length
  OpenFile file;
};

// The reply for an offered file, or nothing when the name is not offered or its file cannot be
// queried or opened (the route's not_found).
boost::asio::awaitable<std::optional<DownloadReply>> api_download_get(std::string name,
                                                                      std::shared_ptr<ServerState> state,
                                                                      std::optional<std::string> user_agent,
                                                                      boost::asio::thread_pool& blocking);

enum class BodyEnd {
  complete,  // exactly the announced bytes were sent
  broken,    // the file ended early, a read failed or the client went: the connection must close
};

// Sends the file's bytes after the reply head, at most the announced size, no faster than the
// client takes them: each step hands the kernel up to 524288 bytes from the file straight to
// the socket, on the blocking pool.
boost::asio::awaitable<BodyEnd> send_file_body(boost::asio::ip::tcp::socket& socket, const DownloadReply& reply,
                                               boost::asio::thread_pool& blocking);

}  // namespace parcelora
