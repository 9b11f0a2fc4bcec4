// The one rule for every number setting read from outside the program (a settings file, a
// registry value): the value is a whole number within the range its row of kSettingTable
// declares, or it is refused at start with a message naming the setting, the value found and
// the range. Missing (or empty) is the default; nothing else falls back to it silently. A
// text of digits is read as its number, so a registry value stored as REG_SZ (regedit's
// default type) reads as the number it holds. Called on the shell's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"

namespace kelvane {

// A number setting outside its range; what() is the message for the user.
class SettingRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stored value of the number setting name, or nullopt when it is missing. Throws
// SettingRefused when it is anything but a whole number from the entry's least to its most.
std::optional<std::uint32_t> readNumberSetting(SettingsStore& store, const SettingEntry& entry);

// readNumberSetting, with the default the table gives when the value is missing.
std::uint32_t numberSettingOrDefault(SettingsStore& store, const SettingEntry& entry);

// "a whole number of bytes from 1 to 4294967295": the range as messages and documents say it.
std::string numberRangeText(const SettingEntry& entry);

// Reads every number setting of the table once, so that a wrong one stops the start before
// anything is done (a reader used only later, or only for some runs, would find it late).
// Throws SettingRefused for the first wrong one.
void checkNumberSettings(SettingsStore& store);

}  // namespace kelvane
