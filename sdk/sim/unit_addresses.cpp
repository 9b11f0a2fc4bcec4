#include "sdk/sim/unit_addresses.h"

namespace kelvane::sim {

std::string productNameOf(int model) {
  const std::string digit = std::to_string(model);
  return "Concept2 Performance Monitor " + digit + " (PM" + digit + ")";
}

void UnitAddresses::beginName(const std::string& productName) {
  if (!namesAsked_.insert(productName).second) {
    namesAsked_ = {productName};
    entries_.clear();
  }
}

void UnitAddresses::add(int unit, SimMicros discoveredAt) {
  entries_.push_back(Entry{unit, discoveredAt});
}

const UnitAddresses::Entry* UnitAddresses::find(std::uint16_t address) const {
  return address < entries_.size() ? &entries_[address] : nullptr;
}

}  // namespace kelvane::sim
