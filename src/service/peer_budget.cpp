/*
 * Charges bytes to a client address and returns them under one mutex, refusing a charge that would
 * pass the limit.
 */
#include "service/peer_budget.h"

namespace parcelora {

bool PeerBudget::Hold::grow(std::size_t n) {
  if (!budget_.take(peer_, n)) return false;
  held_ += n;
  return true;
}

bool PeerBudget::take(const boost::asio::ip::address& peer, std::size_t n) {
  if (n == 0) return true;
  std::lock_guard lock(mutex_);
  std::size_t& held = held_[peer];
  // Subtracting avoids an overflowing sum; with a limit of 100 and 80 held, 20 passes and 21
  // fails.
  if (n > per_peer_ - held) {
    if (held == 0) held_.erase(peer);
    return false;
  }
  held += n;
  return true;
}

void PeerBudget::give_back(const boost::asio::ip::address& peer, std::size_t n) {
  if (n == 0) return;
  std::lock_guard lock(mutex_);
  const auto it = held_.find(peer);
  if (it == held_.end()) return;
  it->second -= n;
  if (it->second == 0) held_.erase(it);
}

}  // namespace parcelora
