#include "service/data_connection.h"

#include <utility>

namespace Velmor {

DataConnection::DataConnection(kelvane::ConnectionHandle connection, WebSocketHandler* handler)
    : handler(handler), connection(std::move(connection)) {}

DataConnection::~DataConnection() {
  state = ConnectionState::Closed;
  connection.reset();
}

}  // namespace Velmor
