// The handle of one client connection, as the WebSocket server library gives it: a weak
// reference to the library's connection object, which holding neither keeps the connection
// open nor its object alive. Named here so records of connections need not see the library.
#pragma once

#include <memory>

namespace kelvane {

using ConnectionHandle = std::weak_ptr<void>;

}  // namespace kelvane
