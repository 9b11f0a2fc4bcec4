#include "service/endpoint_config.h"

namespace kelvane {

std::atomic<std::size_t> OutgoingPool::taken_{0};
thread_local bool OutgoingPool::marked_ = false;

const char* const kSendQueueFullText = "Endpoint send queue is full";

bool OutgoingPool::take() {
  std::size_t current = taken_.load();
  do {
    if (current >= kCapacity) return false;
  } while (!taken_.compare_exchange_weak(current, current + 1));
  return true;
}

ConnectionPtr connectionFrom(const ConnectionHandle& handle) {
  return websocketpp::lib::static_pointer_cast<Endpoint::connection_type>(handle.lock());
}

void sendTextFrame(const ConnectionHandle& handle, const std::string& text) {
  const ConnectionPtr connection = connectionFrom(handle);
  if (!connection) return;
  websocketpp::lib::error_code error;
  {
    OutgoingPool::DataFrameScope dataFrame;
    error = connection->send(text, websocketpp::frame::opcode::text);
  }
  if (error == websocketpp::error::no_outgoing_buffers) {
    throw websocketpp::exception(kSendQueueFullText, error);
  }
  // Any other error means the connection is not open (closing or closed): the message is
  // dropped without a word, as a send on a closed connection is.
}

}  // namespace kelvane
