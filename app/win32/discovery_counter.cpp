#include "app/win32/discovery_counter.h"

#include "sdk/csafe_protocol.h"

namespace kelvane::win32 {

namespace {
bool succeeded(std::int16_t result) {
  return result == 0 || result == csafe::kAlsoSuccess;
}
}  // namespace

int DiscoveryCounter::monitorsFound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (foundPerName_.empty()) return -1;
  int total = 0;
  for (const auto& entry : foundPerName_) total += entry.second;
  return total;
}

std::int16_t DiscoveryCounter::discoverPm3s(const char* productName, std::uint16_t startAddress,
                                            std::uint16_t* unitCount) {
  const std::int16_t result = below().discoverPm3s(productName, startAddress, unitCount);
  if (productName != nullptr && unitCount != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed discovery has found nothing under this name.
    foundPerName_[productName] = succeeded(result) ? *unitCount : 0;
  }
  return result;
}

}  // namespace kelvane::win32
