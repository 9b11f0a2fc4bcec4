// The monitor backend the program runs on: the performance monitors on USB, the simulated
// ergometer when it is asked for (the option --simulate or the setting "simulate"), or a
// replay; recorded when asked. Installed for the process once at start-up, before the server
// starts; the shell's thread.
#pragma once

#include <string>
#include <vector>

#include "app/served_source.h"
#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"
#include "app/startup_options.h"

namespace kelvane {

inline constexpr const char* kSimulateSettingName = settingName("simulate");

inline constexpr const char* kRecordSettingName = settingName("record");

// Chooses the backend from options and the settings of store and installs it: a replay of
// options.replay; else the simulated ergometer rowing the scenario of options.simulate, else
// of the setting "simulate" (trimmed; an empty one is the default scenario); without either,
// the USB backend over hidapi (its frame gap from the setting "usbFrameGap"). Then, when
// options.record or the setting "record" names a file, wraps it in a recording to that file.
// Returns the log lines that name the simulated ergometer or the USB backend, for the log after the
// server's start line. Throws std::runtime_error naming the option or setting when the scenario is
// not a valid one, the recording to replay cannot be read or the file to record to cannot be made;
// nothing is served then; OptionError (a std::runtime_error) when the file was named by an option
// (--replay, --record) rather than a setting. With the monitors on USB, those on the bus now
// are counted. *served (when given) says what is served. The backends are never destroyed:
// the data thread may call them until the process ends, after the static objects are gone.
std::vector<std::string> installMonitorBackend(SettingsStore& store, const StartupOptions& options,
                                               ServedSource* served = nullptr);

// The model ("PM5") and serial number of the monitor on unit, where the installed backend
// knows them (the simulator its model, the USB backend both); empty texts otherwise. Any
// thread, once installMonitorBackend has returned.
struct InstalledMonitorIdentity {
  std::string model;
  std::string serial;
};
InstalledMonitorIdentity installedMonitorIdentity(int unit);

}  // namespace kelvane
