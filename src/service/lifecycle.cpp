#include "service/lifecycle.h"

#include <sys/resource.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/log.h"
#include "service/server.h"
#include "service/log_forms.h"

namespace parcelora {

namespace {

std::string save_path_error(const std::string& save_path) { return "保存路径不存在: " + save_path; }

std::string address_error(const std::string& ip, std::uint16_t port) {
  return "端口 " + std::to_string(port) + " 已被占用或无法在 " + ip + " 上启动服务，请检查网络设置";
}

// A plain IPv4 or IPv6 address; no zone, brackets, port or host name.
std::optional<boost::asio::ip::address> parse_ip(const std::string& ip) {
  if (ip.find('%') != std::string::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(ip, ec);
  if (ec) return std::nullopt;
  return address;
}

// Every connection holds a descriptor; a desktop session's soft limit (often 1024) is a low
// ceiling for a service that any device on the network can connect to.
void lift_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the old limit, which still works
}

// Starts replace each other's services one at a time, so that the old listening socket is closed
// before the next bind on the same port.
std::mutex start_mutex;

}  // namespace

StartAnswer start_server_cmd(const std::shared_ptr<ServerState>& state, ServiceRuntime& runtime,
                             const std::string& window_origin, const std::string& ip, std::uint16_t port,
                             const std::string& save_path, const ServiceOptions& options) {
  state->save_path.set(save_path);
  state->shared_files.set({});
  state->uploaded_files.set({});
  state->deleted_files.set({});
  state->deleted_uploads.set({});
  state->is_scanned.set(false);

  // Anything but a folder (after links) would let the start succeed while every upload fails.
  std::error_code ec;
  if (!std::filesystem::is_directory(save_path, ec)) return {false, save_path_error(save_path), 0};

  const std::filesystem::path pages = options.find_pages();
  log_write("Resolved dist path: " + quoted_form(lossy_utf8(pages.native())) + "\n");

  const auto address = parse_ip(ip);
  if (!address) return {false, address_error(ip, port), 0};

  auto config = std::make_shared<ServiceConfig>();
  config->state = state;
  config->pages_folder = pages;
  config->phone_page = pages / "mobile.html";
  config->admission = {window_origin, own_origin(*address, port)};
  config->blocking = &runtime.blocking();
  config->options = options;

  std::lock_guard lock(start_mutex);
  lift_descriptor_limit();
  auto sender = std::make_shared<ShutdownSender>();
  // The old sender is released outside the field's lock; its release closes the old listener.
  state->shutdown_sender.exchange(sender).reset();

  boost::system::error_code bind_ec;
  auto server = Server::bind(runtime, boost::asio::ip::tcp::endpoint(*address, port), config, bind_ec);
  if (!server) return {false, address_error(ip, port), 0};
  // With port 0 the phone page's origin carries the port the system chose; nothing is served yet.
  if (port == 0) config->admission.own_origin = own_origin(*address, server->port());
  sender->attach(server);
  server->start();

  log_write("Server started successfully on " + ip + ":" + std::to_string(port) + "\n");
  log_flush();  // the started line is out before the start answers
  return {true, "服务已启动，监听 " + ip + ":" + std::to_string(port), server->port()};
}

void stop_server_cmd(const std::shared_ptr<ServerState>& state) {
  if (auto sender = state->shutdown_sender.exchange(nullptr)) sender->send();
  log_flush();
}

}  // namespace parcelora
