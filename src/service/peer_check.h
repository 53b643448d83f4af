#pragma once
// Who may offer files: only this computer itself.
#include <boost/asio/ip/address.hpp>

namespace parcelora {

// The peer is a loopback address, or the connection's own local address (this machine talking to
// itself over one of its network addresses). IPv4-mapped IPv6 forms count as their IPv4 address.
bool is_local_peer(const boost::asio::ip::address& peer, const boost::asio::ip::address& local);

}  // namespace parcelora
