// Where a client connection stands in its exchange with the server: waiting for its
// "Started", running, or closed. Guarded by stateLock with the connection's record.
#pragma once

namespace kelvane {

enum class ConnectionState {
  AwaitingStart = 1,  // "Started" not yet sent for the current device and options
  Running = 2,        // "Started" sent; updates flow
  Closed = 3,         // set by the record's destructor
};

}  // namespace kelvane
