// The per-connection bounds on queued outgoing data, from the settings "maxQueuedFrames" and
// "maxQueuedBytes" (numbers in their table's range; missing keeps the default), read once at
// start-up on the shell's thread.
#pragma once

#include <iostream>

#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"
#include "service/connection_limits.h"

namespace kelvane {

inline constexpr const char* kMaxQueuedFramesSettingName = settingName("maxQueuedFrames");
inline constexpr const char* kMaxQueuedBytesSettingName = settingName("maxQueuedBytes");

// The defaults with the stored values in their place; one line on log names the bounds.
// Throws SettingRefused (app/settings/number_setting.h) for a value outside its range.
ConnectionLimits readConnectionLimits(SettingsStore& store, std::ostream& log = std::cout);

}  // namespace kelvane
