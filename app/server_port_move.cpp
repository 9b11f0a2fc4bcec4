#include "app/server_port_move.h"

#include "server/port_probe.h"

namespace kelvane {

std::string moveServerToPort(ServerController& controller, const std::string& listenAddress,
                             std::uint16_t port) {
  const PortProbe probe = probeListenPort(listenAddress, port);
  if (probe.verdict != PortProbe::Verdict::Free) {
    return describeListenProblem(probe, port, listenAddress);
  }
  controller.setPort(port);
  // After a failed listen pass the server thread has ended: a new port serves again.
  if (!controller.hasServerThread()) controller.start();
  return std::string();
}

}  // namespace kelvane
