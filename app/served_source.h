// What this run serves (the monitors on USB, the simulated ergometer or a recording) and the
// addresses where pages reach it, in the words the console's banner, the log and the tray's
// tip share. Plain data and pure text building; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

struct ServedSource {
  enum class Kind { UsbMonitors, Simulator, Replay };
  Kind kind = Kind::UsbMonitors;
  // UsbMonitors: the monitors found on the bus at start (more may be plugged in later);
  // -1 when the HID library could not start, so none can be found.
  int usbMonitorsFound = 0;
  // Simulator: the scenario as given (empty: the default one).
  std::string scenario;
  // Replay: the recording, its speed and whether it starts again at its end.
  std::string replayFile;
  double replaySpeed = 1;
  bool replayLoop = false;
};

// "the performance monitors on USB (2 found)", "... (none found yet)", "the simulated
// ergometer (default scenario)", "the simulated ergometer (scenario \"rate=28\")", "the
// recording FILE (2x speed, over and over)".
std::string describeServedSource(const ServedSource& source);

// True when the run serves the monitors on USB and none was found at start.
bool noMonitorFound(const ServedSource& source);

// An address as it stands in a URL's host: IPv6 in brackets.
std::string urlHost(const std::string& address);

// Where pages reach a server listening on listenAddress (empty, "::" or "0.0.0.0": every
// interface) at port.
struct PageAddresses {
  std::string webSocket;  // ws://localhost:PORT/pm3, or the one address listened on
  std::string dashboard;  // http://localhost:PORT/, likewise
  // Listening on every interface: the dashboard at each of machineAddresses (for a phone
  // or tablet on the same network); empty otherwise.
  std::vector<std::string> networkDashboards;
};
PageAddresses pageAddresses(std::uint16_t port, const std::string& listenAddress,
                            const std::vector<std::string>& machineAddresses);

// The log's line: "Serving SOURCE at ws://... and http://...; on the network: http://..., ..."
std::string servedLine(const ServedSource& source, const PageAddresses& addresses);

// This machine's own addresses on its networks (IPv4, and IPv6 of global scope), loopback
// and link-local ones left out, in the system's order without repeats; empty when they
// cannot be read. Platform code (posix/, win32/).
std::vector<std::string> machineNetworkAddresses();

}  // namespace kelvane
