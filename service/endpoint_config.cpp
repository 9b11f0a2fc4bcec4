#include "service/endpoint_config.h"

namespace kelvane {

// The text pages receive in an "Error" (code 103) and match exactly: keep it as it stands.
const char* const kSendQueueFullText = "Endpoint send queue is full";

ConnectionPtr connectionFrom(const ConnectionHandle& handle) {
  return websocketpp::lib::static_pointer_cast<Endpoint::connection_type>(handle.lock());
}

}  // namespace kelvane
