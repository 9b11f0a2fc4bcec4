// The monitor backend the program runs on: the performance monitors on USB, or the simulated
// ergometer when it is asked for (the option --simulate or the setting "simulate"). Installed
// for the process once at start-up, before the server starts; the shell's thread.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "app/startup_options.h"

namespace kelvane {

inline constexpr const char* kSimulateSettingName = "simulate";

// Chooses the backend from options and the settings of store and installs it: the simulated
// ergometer rowing the scenario of options.simulate, else of the setting "simulate"
// (trimmed; an empty one is the default scenario); without either, the USB backend over
// hidapi. Returns the log lines that name it, for the log after the server's start line.
// Throws std::runtime_error naming the option or setting when the scenario is not a valid
// one; nothing is installed then. The backend is never destroyed: the data thread may call
// it until the process ends, after the static objects are gone.
std::vector<std::string> installMonitorBackend(SettingsStore& store,
                                               const StartupOptions& options);

// kelvane --list-monitors: the monitors on the USB bus, to out; the exit status.
int listUsbMonitors(std::ostream& out);

}  // namespace kelvane
