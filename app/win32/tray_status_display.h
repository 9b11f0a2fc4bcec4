// Keeps the tray icon's tip and the log up to date with what the program serves, and tells
// the user in a notice when the server cannot listen (most often: another program holds the
// port). Driven by a timer of the hidden window; user-interface thread only.
#pragma once

#include <string>

#include "app/served_source.h"
#include "app/win32/discovery_counter.h"

namespace kelvane::win32 {

// Starts the refresh for source, served on listenAddress (empty: every interface), with the
// monitors counted by counter as the data thread discovers them (nullptr: the count found at
// start stays), and refreshes once at once. The log hears of what is served when the count
// changes (the start-up's own line says what it is at first).
void startTrayStatus(const ServedSource& source, const std::string& listenAddress,
                     const DiscoveryCounter* counter);

// On the status timer: the tip follows the port and the monitors found; a server thread
// that ended (its listen failed) is reported once, in the log and in a notice.
void refreshTrayStatus();

// After the user chose a new port: a server that had stopped starts again on it, and a
// failure there is reported afresh.
void restartServerIfStopped();

// The listen address the server was started with (empty: every interface).
const std::string& trayListenAddress();

// The dashboard's address at the port served now.
std::string dashboardAddress();

}  // namespace kelvane::win32
