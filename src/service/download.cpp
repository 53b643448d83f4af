#include "service/download.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/blocking.h"
#include "service/download_headers.h"

namespace parcelora {

namespace {

constexpr std::size_t chunk_size = 524288;

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

boost::asio::awaitable<std::optional<DownloadReply>> api_download_get(std::string name,
                                                                      std::shared_ptr<ServerState> state,
                                                                      std::optional<std::string> user_agent,
                                                                      boost::asio::thread_pool& blocking) {
  std::optional<SharedFile> found = state->shared_files.with([&](const auto& files) -> std::optional<SharedFile> {
    const auto it = std::find_if(files.begin(), files.end(), [&](const SharedFile& f) { return f.name == name; });
    if (it == files.end()) return std::nullopt;
    return SharedFile{it->name, 0, it->path};
  });
  if (!found || found->path.find('\0') != std::string::npos) co_return std::nullopt;

  struct stat st;
  if (::stat(found->path.c_str(), &st) != 0) co_return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string content_type(content_type_for_name(found->name, user_agent));
  const std::string encoded = percent_encode(found->name);

  // A folder opens for reading on Linux, but it is no file to send.
  const int fd = co_await run_blocking(blocking, [path = found->path] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat opened;
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || S_ISDIR(opened.st_mode))) {
      ::close(fd);
      return -1;
    }
    return fd;
  });
  if (fd < 0) co_return std::nullopt;

  DownloadReply reply;
  reply.file = OpenFile(fd);
  reply.size = size;
  reply.headers = {
      {"Content-Disposition", "attachment; filename=\"" + encoded + "\"; filename*=UTF-8''" + encoded},
      {"Content-Type", content_type},
      {"Content-Length", std::to_string(size)},
      {"Cache-Control", "no-cache, no-store, must-revalidate"},
      {"Pragma", "no-cache"},
      {"Expires", "0"},
      {"Access-Control-Expose-Headers", "Content-Length"},
  };
  co_return reply;
}

boost::asio::awaitable<BodyEnd> send_file_body(boost::asio::ip::tcp::socket& socket, const DownloadReply& reply,
                                               boost::asio::thread_pool& blocking) {
  boost::system::error_code ec;
  socket.native_non_blocking(true, ec);  // a full socket buffer must not hold a pool thread
  if (ec) co_return BodyEnd::broken;
  const int out = socket.native_handle();
  const int in = reply.file.fd();
  std::uint64_t sent = 0;
  while (sent < reply.size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, reply.size - sent));
    struct Step {
      ssize_t n;
      int error;
    };
    const Step step = co_await run_blocking(blocking, [out, in, sent, want] {
      off_t offset = static_cast<off_t>(sent);
      const ssize_t n = ::sendfile(out, in, &offset, want);
      return Step{n, n < 0 ? errno : 0};
    });
    if (step.n == 0) co_return BodyEnd::broken;  // the file is shorter than announced
    if (step.n < 0 && step.error != EAGAIN && step.error != EINTR) co_return BodyEnd::broken;
    if (step.n > 0) sent += static_cast<std::uint64_t>(step.n);
    if (step.n < 0 || static_cast<std::size_t>(step.n) < want) {
      // The socket buffer is full: wait until the client has taken some.
      co_await socket.async_wait(boost::asio::ip::tcp::socket::wait_write,
                                 boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) co_return BodyEnd::broken;
    }
  }
  co_return BodyEnd::complete;
}

}  // namespace parcelora
