#pragma once
// GET /api/download/<name>: the offered file under that name, streamed.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "service/exchange.h"
#include "service/state.h"

namespace parcelora {

// Answers a StreamedReply: its head holds the status and the headers in their order, its body
// function writes the file through the BodyWriter (send_file_range: a slow client slows the
// reading). The file is opened by open_for_sending: on the worker when the kernel's caches hold it,
// else on an open thread; a small file is read whole then and goes out with the head. Refuses with not_found when nothing is offered under
// the name, the file is no regular file or it cannot be opened within open_limit. The route sends
// the head, then calls body (not for HEAD).
asio::awaitable<RouteAnswer> api_download_get(
    std::string name, std::shared_ptr<ServerState> state, std::optional<std::string> user_agent,
    asio::thread_pool& blocking, IdleTimeout open_limit);

}  // namespace parcelora
