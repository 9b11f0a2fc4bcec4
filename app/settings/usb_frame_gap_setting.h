// The stored setting "usbFrameGap": the least time, in milliseconds, from writing one CSAFE
// frame to a monitor to writing the next to it (0 to 100; missing: the USB backend's
// default). Read once at start-up, on the shell's thread.
#pragma once

#include <chrono>

#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"

namespace kelvane {

inline constexpr const char* kUsbFrameGapSettingName = settingName("usbFrameGap");

// The stored gap, or the default when the setting is missing. Throws SettingRefused
// (app/settings/number_setting.h) when it is not a whole number of milliseconds from 0 to 100.
std::chrono::milliseconds readUsbFrameGap(SettingsStore& store);

}  // namespace kelvane
