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

#include "sdk/forwarding_backend.h"

namespace kelvane::win32 {

class DiscoveryCounter : public ForwardingBackend {
 public:
  // below is not owned and must outlive the counter (backends live as long as the process).
  explicit DiscoveryCounter(SdkBackend& below) : ForwardingBackend(below) {}

  // The monitors the latest discovery found, or -1 before the first one (the monitors are
  // looked for when a page connects).
  int monitorsFound() const;

  std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                            std::uint16_t* unitCount) override;
  // As the backend below: counting takes its own lock, so it never serialises the monitors.
  bool takesConcurrentCommands() const override { return below().takesConcurrentCommands(); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> foundPerName_;  // guarded by mutex_
};

}  // namespace kelvane::win32
