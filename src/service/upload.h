#pragma once
// POST /api/upload: every part of the form is streamed into the save folder under a name no
// file has yet; the records reach the state only once the whole form is stored.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "service/multipart_form.h"
#include "service/state.h"

namespace parcelora {

// Answers {"success":true}, or nothing when the upload failed (the route's not_found).
// Throws when the connection fails; the current part's file is removed then too.
boost::asio::awaitable<std::optional<nlohmann::json>> api_upload_post(std::shared_ptr<ServerState> state,
                                                                      MultipartForm& form,
                                                                      std::optional<std::string> user_agent,
                                                                      boost::asio::thread_pool& blocking);

}  // namespace parcelora
