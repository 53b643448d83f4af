#pragma once
// POST /api/upload: a multipart form whose parts are stored in the save folder.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "service/exchange.h"
#include "service/multipart_form.h"
#include "service/state.h"

namespace parcelora {

// The route has checked the declared length (at most 10 GiB) and found the boundary; nothing of the
// body has been read. The handler pulls the body through `body` as it goes and answers the JSON object of its reply, or refuses with not_found. An exception
// from body.read_some means the client is gone: let it pass, the connection is then closed
// without a reply.
asio::awaitable<RouteAnswer> api_upload_post(std::shared_ptr<ServerState> state, BodyReader& body,
                                             std::string boundary, std::optional<std::string> user_agent,
                                             asio::thread_pool& blocking);

// The handler's work on a form from any body source: {"success":true}, or nothing when the upload
// failed. File work goes to the PartWriter: a part that is all in hand is created and written by the
// worker's near thread (near_thread.h) when that is idle, everything else on the blocking pool. Throws when the body source does. A form that fails or is abandoned removes every file
// it stored.
asio::awaitable<std::optional<nlohmann::json>> store_upload_form(std::shared_ptr<ServerState> state,
                                                                 MultipartForm& form,
                                                                 std::optional<std::string> user_agent,
                                                                 asio::thread_pool& blocking);

}  // namespace parcelora
