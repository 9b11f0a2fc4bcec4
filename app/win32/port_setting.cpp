#include "app/win32/port_setting.h"

#include <cstdint>
#include <iostream>

#include "app/win32/registry_settings_store.h"
#include "app/win32/tray_state.h"

namespace kelvane::win32 {

namespace {
constexpr int kDefaultPort = 9002;
}

int readPortSetting() {
  const std::optional<std::uint32_t> stored = registrySettings().readNumber("port");
  // A stored number above 65535 is kept as it is; the controller takes it modulo 65536.
  return stored ? static_cast<int>(*stored) : kDefaultPort;
}

void writePortSetting() {
  RegistrySettingsStore& store = registrySettings();
  if (store.writeNumber("port", static_cast<std::uint32_t>(currentPort))) {
    std::cout << "Success writing to Registry.";
  } else if (store.lastWriteFailedOnKey()) {
    std::cout << "Error2 writing to Registry.";
  } else {
    std::cout << "Error writing to Registry.";
  }
}

}  // namespace kelvane::win32
