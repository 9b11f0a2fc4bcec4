// The stored server port: the value "port" of the settings store, read at start-up and
// written whenever the user changes the port. Called from the shell's thread only.
#pragma once

#include <cstdint>
#include <iostream>

#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"
#include "server/default_port.h"

namespace kelvane {

inline constexpr const char* kPortSettingName = settingName("port");

// The stored port (1 to 65535), or kDefaultPort (server/default_port.h) when there is none.
// Throws SettingRefused (app/settings/number_setting.h) for anything else.
std::uint32_t readPortSetting(SettingsStore& store);

// These three texts are the log's fixed wording, "Error2" included: keep them as they are.
// Stores currentPort and reports the outcome on out (standard output, the log file) with
// one of "Success writing to Registry.", "Error2 writing to Registry." (the settings
// cannot be reached) or "Error writing to Registry." (the value was not stored). The text
// has no line end and out is not flushed: it reaches the log with the next flushed line.
void writePortSetting(SettingsStore& store, std::uint32_t currentPort,
                      std::ostream& out = std::cout);

// The port the server listens on for a stored or entered port (read and checked: 1 to 65535).
inline std::uint16_t portToServe(std::uint32_t currentPort) {
  return static_cast<std::uint16_t>(currentPort & 0xFFFFu);
}

}  // namespace kelvane
