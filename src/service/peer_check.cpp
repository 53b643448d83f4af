/*
 * Compares addresses with IPv4-mapped IPv6 reduced to IPv4, so both forms of one address match.
 */
#include "service/peer_check.h"

namespace parcelora {

namespace {
boost::asio::ip::address unmapped(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  return a;
}
}  // namespace

bool is_local_peer(const boost::asio::ip::address& peer, const boost::asio::ip::address& local) {
  const auto p = unmapped(peer);
  // An unspecified peer must not match an equally unspecified local address.
  return p.is_loopback() || (!p.is_unspecified() && p == unmapped(local));
}

}  // namespace parcelora
