// The settings store over the current user's registry key "Software\Morwen\Kelvane": numbers
// as REG_DWORD, texts as REG_SZ. Each call opens and closes the key, so the store holds no
// handle; calls may come from any thread, but the program makes them on the user-interface
// thread.
#pragma once

#include <windows.h>

#include "app/settings/settings_store.h"

namespace kelvane::win32 {

class RegistrySettingsStore : public SettingsStore {
 public:
  // A value of another type, or of the wrong size, reads as absent.
  std::optional<std::uint32_t> readNumber(const std::string& name) override;
  bool writeNumber(const std::string& name, std::uint32_t value) override;
  std::optional<std::string> readText(const std::string& name) override;
  bool writeText(const std::string& name, const std::string& value) override;
  // Creates the key when it is missing; false when it can be neither created nor opened.
  bool openForWriting() override;
  // "The registry value "NAME"".
  std::string describe(const std::string& name) const override;

 private:
  bool writeValue(const std::string& name, DWORD type, const void* data, DWORD size);
};

// The program's one store.
RegistrySettingsStore& registrySettings();

}  // namespace kelvane::win32
