// Keeps the tray icon's tip and the log up to date with what the program serves, and tells
// the user in a notice when the server cannot listen (most often: another program holds the
// port). Driven by a timer of the hidden window; user-interface thread only.
#pragma once

#include <string>

#include "app/win32/discovery_counter.h"
#include "app/win32/tray_status.h"

namespace kelvane::win32 {

// Starts the refresh for source, with the monitors counted by counter (nullptr: not
// counted), and refreshes once at once. The log hears of what is served when it changes
// (the start-up's lines say what it is at first).
void startTrayStatus(const ServedSource& source, const DiscoveryCounter* counter);

// On the status timer: the tip follows the port and the monitors found; a server thread
// that ended (its listen failed) is reported once, in the log and in a notice.
void refreshTrayStatus();

// After the user chose a new port: a server that had stopped starts again on it, and a
// failure there is reported afresh.
void restartServerIfStopped();

}  // namespace kelvane::win32
