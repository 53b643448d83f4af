#pragma once
// What one running service is built from; shared read-only by all of its connections.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/thread_pool.hpp>

#include "service/admission.h"
#include "service/dist_dir.h"
#include "service/peer_budget.h"
#include "service/peer_check.h"
#include "service/state.h"

namespace parcelora {

// Knobs that tests turn; the program keeps the defaults.
struct ServiceOptions {
  // A client that sends nothing this long while a head or body is read, or between requests, is cut off.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
  // Who may offer files (POST /api/files), given the connection's peer and local addresses.
  std::function<bool(const boost::asio::ip::address&, const boost::asio::ip::address&)> offer_allowed =
      is_local_peer;
  // The pages-folder search run by every start; tests point it at a folder of their own.
  std::function<std::filesystem::path()> find_pages = find_dist_dir;
};

inline constexpr std::uint64_t upload_size_limit = 10ull * 1024 * 1024 * 1024;
// The JSON bodies are a mode or a path: at most PATH_MAX bytes, each at most six when escaped.
inline constexpr std::uint64_t json_body_limit = 32 * 1024;
inline constexpr int json_depth_limit = 32;
// What the JSON bodies of one client address may hold at once.
inline constexpr std::size_t json_bodies_per_peer = 256 * 1024;

struct ServiceConfig {
  std::shared_ptr<ServerState> state;
  std::filesystem::path pages_folder;
  std::filesystem::path phone_page;  // pages_folder / "mobile.html"
  AdmissionSettings admission;
  boost::asio::thread_pool* blocking = nullptr;
  ServiceOptions options;
  std::shared_ptr<PeerBudget> json_bodies = std::make_shared<PeerBudget>(json_bodies_per_peer);
};

}  // namespace parcelora
