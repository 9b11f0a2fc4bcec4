// The unit numbers that discovery hands out. Each discovery call counts the units of its
// product name and numbers them after those already found, so that units are numbered 0, 1,
// ... across names in the order the names are asked; asking a name again begins a new
// discovery run, numbering from 0. Owned by the ergometer, which serialises every call.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sdk/sim/sim_time.h"

namespace kelvane::sim {

// "Concept2 Performance Monitor 5 (PM5)" for model 5.
std::string productNameOf(int model);

class UnitAddresses {
 public:
  struct Entry {
    int unit;                // index in scenario order
    SimMicros discoveredAt;  // when this address was handed out
  };

  // Starts the discovery call for productName (a new run when the name was asked already).
  void beginName(const std::string& productName);
  void add(int unit, SimMicros discoveredAt);
  // The unit behind address, or nullptr when the latest discovery handed none out.
  const Entry* find(std::uint16_t address) const;

 private:
  std::set<std::string> namesAsked_;  // in the current run
  std::vector<Entry> entries_;        // by address
};

}  // namespace kelvane::sim
