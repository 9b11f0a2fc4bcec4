// The monitor backend the program runs on: real performance monitors over USB, or the
// simulated ergometer when it is asked for (the option --simulate or the setting
// "simulate"). Installed for the process once at start-up, before the server starts; the
// user-interface thread.
#pragma once

#include <string>
#include <vector>

#include "sdk/sim/scenario.h"

namespace kelvane {

// Installs the simulated ergometer rowing scenario when scenario is given (scenarioText is
// what the user gave, empty for the default), else the USB backend over hidapi. Returns the
// log lines that name the backend, for the log after the server's start line. The backend
// is never destroyed: the data thread may call it until the process ends, after the static
// objects are gone.
std::vector<std::string> installMonitorBackend(const sim::Scenario* scenario,
                                               const std::string& scenarioText);

// kelvane --list-monitors: the monitors on the USB bus, to out; the exit status.
int listUsbMonitors(std::ostream& out);

}  // namespace kelvane
