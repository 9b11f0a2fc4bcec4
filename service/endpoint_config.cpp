#include "service/endpoint_config.h"

namespace kelvane {

// The close reason pages and tests match exactly.
const char* const kSendQueueFullText = "Endpoint send queue is full";

ConnectionPtr connectionFrom(const ConnectionHandle& handle) {
  return websocketpp::lib::static_pointer_cast<Endpoint::connection_type>(handle.lock());
}

}  // namespace kelvane
