#include "service/upload.h"

namespace parcelora {

asio::awaitable<std::variant<nlohmann::json, RouteRefusal>> api_upload_post(std::shared_ptr<ServerState>, BodyReader&,
                                                                             std::string, std::optional<std::string>,
                                                                             asio::thread_pool&) {
  co_return RouteRefusal{RefusalKind::not_found, {}};
}

}  // namespace parcelora
