#pragma once
// The two service commands. The desktop shell dispatches them; they know nothing of the window.
#include <cstdint>
#include <memory>
#include <string>

#include "service/runtime.h"
#include "service/service_config.h"
#include "service/state.h"

namespace parcelora {

struct StartAnswer {
  bool ok = false;
  std::string text;             // the success answer or the error text
  std::uint16_t bound_port = 0; // the port actually bound (differs from the request for port 0)
};

// window_origin is the origin of the window's own pages, admitted beside the service's origin.
StartAnswer start_server_cmd(const std::shared_ptr<ServerState>& state, ServiceRuntime& runtime,
                             const std::string& window_origin, const std::string& ip, std::uint16_t port,
                             const std::string& save_path, const ServiceOptions& options = {});

// Answers nothing (null); does not wait for the service to stop.
void stop_server_cmd(const std::shared_ptr<ServerState>& state);

}  // namespace parcelora
