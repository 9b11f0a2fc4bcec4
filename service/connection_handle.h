// The handle of one client connection, as the WebSocket server library gives it: a weak
// reference to the library's connection object, which holding neither keeps the connection
// open nor its object alive. Named here so records of connections need not see the library.
#pragma once

#include <memory>

namespace kelvane {

using ConnectionHandle = std::weak_ptr<void>;
// A strong reference to the same object: while one is held the object lives (the connection
// may still close). The last one must be released on the server thread (the library's
// connection is that thread's alone; service/frame_sender.h).
using ConnectionRef = std::shared_ptr<void>;

}  // namespace kelvane
