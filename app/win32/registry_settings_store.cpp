#include "app/win32/registry_settings_store.h"

#include <windows.h>

#include <vector>

namespace kelvane::win32 {

namespace {

// The fixed key every installed Kelvane keeps its values under: never rename it.
constexpr char kKey[] = "Software\\Morwen\\Kelvane";

// The key opened for reading, closed when the object goes.
class KeyForReading {
 public:
  KeyForReading() {
    if (RegOpenKeyA(HKEY_CURRENT_USER, kKey, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  KeyForReading(const KeyForReading&) = delete;
  KeyForReading& operator=(const KeyForReading&) = delete;
  ~KeyForReading() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The key created or opened for writing (the caller closes it); nullptr when neither worked.
HKEY openKeyForWriting() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

}  // namespace

std::optional<std::uint32_t> RegistrySettingsStore::readNumber(const std::string& name) {
  KeyForReading key;
  if (key.get() == nullptr) return std::nullopt;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  // Only a REG_DWORD is a number: the bytes of a text or a binary value are not a port.
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                       &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> RegistrySettingsStore::readText(const std::string& name) {
  KeyForReading key;
  if (key.get() == nullptr) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  std::vector<char> buffer(size + 1, '\0');
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  // The stored data may or may not end in NUL characters; they are not part of the text.
  std::string text(buffer.data(), size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool RegistrySettingsStore::writeNumber(const std::string& name, std::uint32_t value) {
  const DWORD data = value;
  return writeValue(name, REG_DWORD, &data, sizeof(data));
}

bool RegistrySettingsStore::writeText(const std::string& name, const std::string& value) {
  return writeValue(name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

bool RegistrySettingsStore::openForWriting() {
  HKEY key = openKeyForWriting();
  if (key == nullptr) return false;
  RegCloseKey(key);
  return true;
}

std::string RegistrySettingsStore::describe(const std::string& name) const {
  return "The registry value \"" + name + "\"";
}

bool RegistrySettingsStore::writeValue(const std::string& name, DWORD type, const void* data,
                                       DWORD size) {
  HKEY key = openKeyForWriting();
  if (key == nullptr) return false;
  const bool stored = RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                                     size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return stored;
}

RegistrySettingsStore& registrySettings() {
  static RegistrySettingsStore store;
  return store;
}

}  // namespace kelvane::win32
