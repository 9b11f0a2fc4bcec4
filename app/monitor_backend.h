// The monitor backend the program runs on: the simulated ergometer, installed for the
// process and named in the log. Called once at start-up, before the server starts.
#pragma once

#include <string>

#include "sdk/sim/scenario.h"

namespace kelvane {

// Installs a simulated ergometer rowing scenario; scenarioText is what the user gave (empty
// for the default) and goes into the log line. The backend is never destroyed: the data
// thread may call it until the process ends, after the static objects are gone.
void installSimulatedErgometer(const sim::Scenario& scenario, const std::string& scenarioText);

}  // namespace kelvane
