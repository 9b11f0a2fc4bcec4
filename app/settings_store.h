// Named settings that outlive the process (port, summarySecret, simulate). Interface only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane {

class SettingsStore {
 public:
  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;
  virtual ~SettingsStore() = default;

  virtual std::optional<std::uint32_t> readNumber(const std::string& name) = 0;
  virtual bool writeNumber(const std::string& name, std::uint32_t value) = 0;
  virtual std::optional<std::string> readText(const std::string& name) = 0;
  virtual bool writeText(const std::string& name, const std::string& value) = 0;
};

}  // namespace kelvane
