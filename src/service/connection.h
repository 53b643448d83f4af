#pragma once
// One keep-alive connection: read a head, answer it through the pipeline, repeat.
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace parcelora {

class Server;

boost::asio::awaitable<void> serve_connection(std::shared_ptr<Server> server, boost::asio::ip::tcp::socket socket);

}  // namespace parcelora
