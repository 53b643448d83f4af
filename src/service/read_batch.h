#pragma once
// Fewer wake-ups for a body's reads. A client sends its body in segments (curl: 64 KiB each), and
// a reader woken for every segment spends more on the wake-ups than on the bytes. While a wait is
// armed, the socket reports readable only once the bytes asked for are there (SO_RCVLOWAT), or
// once `max_wait` has passed since the wait began: a slow client is still read within the window, so
// a body that keeps moving is never taken for an idle one. A caller that would rather not wait
// with its buffers in hand learns of a client that sent nothing within the window.
#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

namespace parcelora {

class ReadBatch {
public:
  static constexpr std::chrono::milliseconds max_wait{10};

  explicit ReadBatch(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
  ReadBatch(const ReadBatch&) = delete;
  ReadBatch& operator=(const ReadBatch&) = delete;
  // Every byte wakes the socket again, so that the next head on the connection is seen at once.
  ~ReadBatch();

  // Before a wait: readable once `bytes` have arrived, or when the window ends. With
  // stop_when_silent, a window that ends with nothing arrived cancels the wait instead.
  void arm(std::size_t bytes, bool stop_when_silent = false);
  // After the wait: the window is stopped; the mark stays for the next wait. True when the wait
  // was cancelled for a silent client.
  bool disarm();

private:
  struct State;  // shared with the window's timer handler, which may run after this is gone
  boost::asio::ip::tcp::socket& socket_;
  std::shared_ptr<State> state_;
};

}  // namespace parcelora
