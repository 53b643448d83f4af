#include "service/read_batch.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/asio/steady_timer.hpp>

namespace parcelora {

struct ReadBatch::State {
  explicit State(boost::asio::ip::tcp::socket& s) : socket(&s), fd(s.native_handle()), timer(s.get_executor()) {}

  // Lowering the mark also wakes a wait whose bytes are already there.
  void set_mark(int bytes) {
    if (fd < 0 || bytes == mark) return;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0) mark = bytes;
  }

  bool silent() const {
    int queued = 0;
    return ::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0;
  }

  boost::asio::ip::tcp::socket* socket;
  int fd;  // -1 once the reader is gone
  boost::asio::steady_timer timer;
  unsigned wait = 0;  // which wait the window belongs to
  int mark = 1;
  bool stop_when_silent = false;
  bool stopped = false;  // this wait was cancelled for a silent client
};

ReadBatch::~ReadBatch() {
  if (!state_) return;
  if (socket_.is_open()) state_->set_mark(1);
  state_->fd = -1;
  state_->timer.cancel();
}

void ReadBatch::arm(std::size_t bytes, bool stop_when_silent) {
  if (!state_) state_ = std::make_shared<State>(socket_);
  const auto mark = static_cast<int>(std::clamp<std::size_t>(bytes, 1, std::numeric_limits<int>::max()));
  state_->set_mark(mark);
  state_->stop_when_silent = stop_when_silent;
  state_->stopped = false;
  if (mark == 1) return;
  const unsigned wait = ++state_->wait;
  state_->timer.expires_after(max_wait);
  state_->timer.async_wait([s = state_, wait](const boost::system::error_code& ec) {
    if (ec || s->wait != wait || s->fd < 0) return;
    if (s->stop_when_silent && s->silent()) {
      s->stopped = true;
      boost::system::error_code ignored;
      s->socket->cancel(ignored);
    } else {
      s->set_mark(1);
    }
  });
}

bool ReadBatch::disarm() {
  if (!state_) return false;
  ++state_->wait;  // a window that ended just now finds a later wait and leaves its mark alone
  state_->timer.cancel();
  return std::exchange(state_->stopped, false);
}

}  // namespace parcelora
