// DiscoveryCounter: the installed SDK backend seen through a counting layer, so that the tray
// can say how many monitors the data thread found, without asking the monitors itself.
//
// Every call goes unchanged to the backend below. Discovery asks once per product name; the
// latest answer for each name is kept, and their sum is the number of monitors found.
// Threads: the data thread (and its workers, when the backend below takes concurrent commands)
// calls the backend; monitorsFound may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "sdk/sdk_backend.h"

namespace kelvane::win32 {

class DiscoveryCounter : public SdkBackend {
 public:
  // below is not owned and must outlive the counter (backends live as long as the process).
  explicit DiscoveryCounter(SdkBackend& below) : below_(below) {}

  // The monitors the latest discovery found, or -1 before the first one (the monitors are
  // looked for when a page connects).
  int monitorsFound() const;

  std::int16_t ddiInit() override { return below_.ddiInit(); }
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override {
    return below_.csafeInitProtocol(timeoutMs);
  }
  std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                            std::uint16_t* unitCount) override;
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                            const std::uint32_t* commandData, std::uint16_t* responseLength,
                            std::uint32_t* responseData) override {
    return below_.csafeCommand(unit, commandLength, commandData, responseLength, responseData);
  }
  std::int16_t errorText(std::int16_t code, char* text, std::uint16_t textLength) override {
    return below_.errorText(code, text, textLength);
  }
  // As the backend below: counting takes its own lock, so it never serialises the monitors.
  bool takesConcurrentCommands() const override { return below_.takesConcurrentCommands(); }

 private:
  SdkBackend& below_;
  mutable std::mutex mutex_;
  std::map<std::string, int> foundPerName_;  // guarded by mutex_
};

}  // namespace kelvane::win32
