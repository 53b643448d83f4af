#pragma once
// One running service: its listening socket, its connections and its graceful shutdown.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "service/runtime.h"
#include "service/service_config.h"

namespace parcelora {

class Server : public std::enable_shared_from_this<Server> {
public:
  // Binds the listening socket (address reuse on); nothing is accepted before start().
  // Listens on the runtime's first context and hands each connection to the next worker in turn.
  static std::shared_ptr<Server> bind(ServiceRuntime& runtime, const boost::asio::ip::tcp::endpoint& at,
                                      std::shared_ptr<const ServiceConfig> config, boost::system::error_code& ec);
  void start();
  // Closes the listening socket at once, closes connections that wait between requests and lets
  // the others finish their exchange. Safe from any thread; later calls do nothing.
  void begin_shutdown();

  std::uint16_t port() const { return port_; }
  bool stopping() const { return stopping_.load(); }
  const ServiceConfig& config() const { return *config_; }

  // A connection's registration: while idle is set (touched only on the connection's worker) the
  // shutdown closes it.
  struct Slot {
    boost::asio::any_io_executor executor;
    boost::asio::ip::tcp::socket* socket = nullptr;
    bool idle = false;
  };
  std::uint64_t enrol(std::shared_ptr<Slot> slot);
  void leave(std::uint64_t id);

private:
  Server(ServiceRuntime& runtime, std::shared_ptr<const ServiceConfig> config);
  void accept_next();

  ServiceRuntime& runtime_;
  std::shared_ptr<const ServiceConfig> config_;
  std::mutex mutex_;  // the acceptor and the slots
  boost::asio::ip::tcp::acceptor acceptor_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Slot>> slots_;
  std::uint64_t next_id_ = 0;
  std::atomic<bool> stopping_{false};
  std::uint16_t port_ = 0;
};

// The sending end of a service's stop signal, kept in ServerState::shutdown_sender. Sending, or
// releasing the last handle, begins the shutdown of the service it was attached to; a service
// attached after that stops at once.
struct ShutdownSender {
  ShutdownSender();
  ~ShutdownSender();
  ShutdownSender(const ShutdownSender&) = delete;
  ShutdownSender& operator=(const ShutdownSender&) = delete;
  void send();
  void attach(const std::shared_ptr<Server>& server);

private:
  std::mutex mutex_;
  bool sent_ = false;
  std::weak_ptr<Server> server_;
};

}  // namespace parcelora
