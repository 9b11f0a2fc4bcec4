// Moving the running server to a port the user chose (the menu's p, the tray's
// Attributes...): the port is tried first with a trial bind on the server's listen address,
// and only a port that binds is handed to the controller; one that does not leaves the server
// serving where it was. Called on the shell's thread.
#pragma once

#include <cstdint>
#include <string>

#include "server/server_controller.h"

namespace kelvane {

// Empty once the controller listens on port (after a failed listen pass the server thread is
// started again); else the reason the port cannot be served ("Port 9002 is in use by another
// program (perhaps another Kelvane)"), nothing changed.
std::string moveServerToPort(ServerController& controller, const std::string& listenAddress,
                             std::uint16_t port);

}  // namespace kelvane
