#pragma once
// Bytes that requests hold in memory, counted per client address, so that one client's many
// connections can't together hold more than a bound.
#include <cstddef>
#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace parcelora {

class PeerBudget {
public:
  explicit PeerBudget(std::size_t per_peer) : per_peer_(per_peer) {}
  PeerBudget(const PeerBudget&) = delete;
  PeerBudget& operator=(const PeerBudget&) = delete;

  // One request's share of its peer's budget, given back when dropped.
  class Hold {
  public:
    Hold(PeerBudget& budget, boost::asio::ip::address peer) : budget_(budget), peer_(peer) {}
    ~Hold() { budget_.give_back(peer_, held_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Takes n more bytes; false, taking none, when the peer has no room left for them.
    bool grow(std::size_t n);

  private:
    PeerBudget& budget_;
    boost::asio::ip::address peer_;
    std::size_t held_ = 0;
  };

private:
  bool take(const boost::asio::ip::address& peer, std::size_t n);
  void give_back(const boost::asio::ip::address& peer, std::size_t n);

  const std::size_t per_peer_;
  std::mutex mutex_;
  std::unordered_map<boost::asio::ip::address, std::size_t> held_;  // no entry for a peer that holds nothing
};

}  // namespace parcelora
