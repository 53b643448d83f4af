/*
 * Accepts the connections of one service and winds the service down on request. accept_next keeps
 * one accept pending; each accepted socket gets a detached serve_connection coroutine on its own
 * worker before the next accept is armed. begin_shutdown closes the acceptor and wakes the idle
 * connections registered through enrol. ShutdownSender holds the server weakly and passes a stop
 * on to it.
 */
#include "service/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "service/connection.h"

#include <fcntl.h>

namespace parcelora {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
// Asio makes its sockets without close-on-exec. A child started while they are open (a web process
// the window starts again, an application that opens a file) would keep them: the listening socket
// then outlives the service in the child, and the next start cannot bind its port.
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }
}  // namespace

Server::Server(ServiceRuntime& runtime, std::shared_ptr<const ServiceConfig> config)
    : runtime_(runtime), config_(std::move(config)), acceptor_(runtime.io()) {}

std::shared_ptr<Server> Server::bind(ServiceRuntime& runtime, const tcp::endpoint& at,
                                     std::shared_ptr<const ServiceConfig> config, boost::system::error_code& ec) {
  std::shared_ptr<Server> server(new Server(runtime, std::move(config)));
  auto& a = server->acceptor_;
  a.open(at.protocol(), ec);
  if (!ec) close_on_exec(a.native_handle());
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(at, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  // Read back from the socket because the caller may ask for port 0, for which the system picks
  // one.
  const tcp::endpoint bound = a.local_endpoint(ec);
  if (ec) return nullptr;
  server->port_ = bound.port();
  return server;
}

void Server::start() { accept_next(); }

void Server::accept_next() {
  std::lock_guard lock(mutex_);
  // Checked under the lock that begin_shutdown closes the acceptor under, so no accept is armed on
  // a closed one. The handler never runs inside async_accept itself, so it can take this lock
  // again, and its self keeps the server alive meanwhile.
  if (stopping_) return;
  acceptor_.async_accept(runtime_.next_io(), [self = shared_from_this()](boost::system::error_code ec,
                                                                            tcp::socket socket) {
    if (!ec) {
      close_on_exec(socket.native_handle());
      auto ex = socket.get_executor();
      asio::co_spawn(ex, serve_connection(self, std::move(socket)), asio::detached);
      self->accept_next();
      return;
    }
    if (self->stopping_) return;
    // Out of descriptors and the like: try again shortly instead of spinning.
    auto timer = std::make_shared<asio::steady_timer>(self->runtime_.io(), std::chrono::milliseconds(100));
    timer->async_wait([self, timer](boost::system::error_code) { self->accept_next(); });
  });
}

void Server::begin_shutdown() {
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) return;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // Copied so that the posting happens without the lock; the shared pointers keep a slot alive
    // if its connection leaves meanwhile.
    for (auto& [id, slot] : slots_) slots.push_back(slot);
  }
  for (auto& slot : slots)
    asio::post(slot->executor, [slot] {
      // Looked at on the connection's own worker, where idle changes. Cancelling ends the pending
      // wait of an idle connection; one amid an exchange is left alone.
      if (slot->idle && slot->socket) {
        boost::system::error_code ignored;
        slot->socket->cancel(ignored);
      }
    });
}

std::uint64_t Server::enrol(std::shared_ptr<Slot> slot) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  slots_.emplace(id, std::move(slot));
  return id;
}

void Server::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  slots_.erase(id);
}

ShutdownSender::ShutdownSender() = default;

ShutdownSender::~ShutdownSender() { send(); }

void ShutdownSender::send() {
  std::shared_ptr<Server> server;
  {
    std::lock_guard lock(mutex_);
    sent_ = true;
    server = server_.lock();
  }
  if (server) server->begin_shutdown();
}

void ShutdownSender::attach(const std::shared_ptr<Server>& server) {
  bool sent;
  {
    std::lock_guard lock(mutex_);
    server_ = server;
    // Whichever of send and attach locks second sees what the first one left, so a stop is not
    // lost in either order.
    sent = sent_;
  }
  if (sent) server->begin_shutdown();
}

}  // namespace parcelora
