#include "service/download.h"

namespace parcelora {

asio::awaitable<std::variant<StreamedReply, RouteRefusal>> api_download_get(std::string, std::shared_ptr<ServerState>,
                                                                             std::optional<std::string>,
                                                                             asio::thread_pool&) {
  co_return RouteRefusal{RefusalKind::not_found, {}};
}

}  // namespace parcelora
