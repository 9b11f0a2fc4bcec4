// The monitor backend the program runs on: the simulated ergometer or a replay, recorded when
// asked, installed for the process and named in the log. Called once at start-up, before the server starts.
#pragma once

#include <string>

#include "app/settings_store.h"
#include "app/startup_options.h"
#include "sdk/sim/scenario.h"

namespace kelvane {

inline constexpr const char* kSimulateSettingName = "simulate";

inline constexpr const char* kRecordSettingName = "record";

// Chooses the backend from options and the settings of store and installs it: a replay of
// options.replay; else the simulated ergometer rowing the scenario of options.simulate, else
// of the setting "simulate" (trimmed), else the default scenario. Then, when options.record
// or the setting "record" names a file, wraps it in a recording to that file. Throws
// std::runtime_error naming the option or setting when the scenario is not a valid one, the
// recording to replay cannot be read or the file to record to cannot be made; nothing is
// served then.
void installMonitorBackend(SettingsStore& store, const StartupOptions& options);

// Installs a simulated ergometer rowing scenario; scenarioText is what the user gave (empty
// for the default) and goes into the log line. The backend is never destroyed: the data
// thread may call it until the process ends, after the static objects are gone.
void installSimulatedErgometer(const sim::Scenario& scenario, const std::string& scenarioText);

}  // namespace kelvane
