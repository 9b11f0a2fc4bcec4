// What the tray program tells the user it serves, and where: the source of the rowing data
// (the monitors on USB and how many were found, the simulated ergometer, or a replay), the
// addresses pages use, and the tip of the tray icon. Pure text building; the platform parts
// (the network addresses, the monitors found) are handed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "app/startup_options.h"

namespace kelvane::win32 {

struct ServedSource {
  enum class Kind { UsbMonitors, Simulator, Replay };
  Kind kind = Kind::UsbMonitors;
  int simulatedUnits = 1;  // Simulator: the scenario's units
  std::string replayFile;  // Replay: the file's name without its folder
};

// The source the start-up chooses for options and the settings in store, in its order: a
// replay, else --simulate, else the setting "simulate", else the monitors on USB. Call after
// a successful start (the scenario has been checked then).
ServedSource describeServedSource(const StartupOptions& options, SettingsStore& store);

// One short phrase for the tip and the log, e.g. "simulated ergometer", "2 monitors on USB",
// "no monitor found on USB", "replay of pm5-100m.rec". monitorsFound is the latest
// discovery's count, or -1 before the first one.
std::string servedPhrase(const ServedSource& source, int monitorsFound);

// The log line on what is served: "Serving on port 9002: simulated ergometer".
std::string servingLine(std::uint16_t port, const std::string& phrase);

// Whether the server listens, and if not, why.
enum class ListenState { Serving, PortInUse, Stopped };

// The tray icon's tip: the program's two lines, then a line on the port and what is served
// (or why nothing is), within the 127 characters the shell shows.
std::string trayTip(std::uint16_t port, const std::string& phrase, ListenState state);

// The host of the dashboard's address for listenAddress: "localhost" when the server listens
// on every interface (no address, 0.0.0.0 or ::), else that address (IPv6 in brackets).
std::string dashboardHostFor(const std::string& listenAddress);

// The log lines saying where pages reach the server: the dashboard and the WebSocket on this
// machine, and, when it listens on every interface, each of networkAddresses (this machine's
// IPv4 addresses other than loopback) for phones and tablets.
std::vector<std::string> addressLines(std::uint16_t port, const std::string& listenAddress,
                                      const std::vector<std::string>& networkAddresses);

// The notice and log line when the port cannot be listened on because another program
// holds it.
std::string portInUseText(std::uint16_t port);

}  // namespace kelvane::win32
