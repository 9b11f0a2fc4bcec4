// What the tray program asks the network stack: this machine's addresses, for the log's
// "On the network" lines, and whether another program holds a port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::win32 {

// The IPv4 addresses of the network adapters that are up, loopback left out, in the
// system's order; empty when none or when the system cannot say.
std::vector<std::string> networkAddresses();

// Whether binding port on every interface fails because another socket holds it. Any other
// outcome (the port is free, the system refuses the probe itself) is false.
bool portInUse(std::uint16_t port);

}  // namespace kelvane::win32
