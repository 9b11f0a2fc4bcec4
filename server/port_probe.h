// Whether the server could listen on a port, told the way a user can act on: the port held
// by another program, an address this machine does not have, no permission, or another
// reason. A trial bind on a socket of its own, closed again at once; the caller's thread.
//
// Used before the server starts and after a listen pass failed: the endpoint's own error
// ("Underlying Transport Error") hides the system's reason.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

struct PortProbe {
  enum class Verdict { Free, InUse, AddressNotAvailable, NotPermitted, OtherError };
  Verdict verdict = Verdict::Free;
  std::string reason;  // the system's text, empty when Free
};

// Binds address (empty: the IPv6 wildcard, dual stack, as the server listens) at port as the
// server would, and releases it. On Windows the trial bind is exclusive: there a socket with
// address reuse may share a port that another program is listening on.
PortProbe probeListenPort(const std::string& address, std::uint16_t port);

// "Port 9002 is in use by another program (perhaps another Kelvane)", "Cannot listen on
// port 80: permission denied", ...: one sentence, without the advice of the shell.
std::string describeListenProblem(const PortProbe& probe, std::uint16_t port,
                                  const std::string& address);

}  // namespace kelvane
