// The simulated ergometer: a complete SDK backend that answers the five SDK calls as one or
// more performance monitors would, each driven by a model of a person rowing (see
// scenario.h for what a scenario sets). It is what kelvane uses on a machine without
// monitors, and what tests talk to.
//
// Time is read from the process clock seam (kelvane::utcNow) and counts from construction,
// so a test that installs a ManualClock before building the ergometer moves the rowers by
// moving the clock. Every call is serialised by one mutex, so any thread may call; an
// exchange that waits for its gap or delay holds it, as one USB bus would.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sdk/clock.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/sim_time.h"

namespace kelvane::sim {

// The unit numbers that discovery hands out. Each discovery call counts the units of its
// product name and numbers them after those already found, so that units are numbered 0, 1,
// ... across names in the order the names are asked; asking a name again begins a new
// discovery run, numbering from 0. Owned by the ergometer, which serialises every call.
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

// One simulated monitor (simulated_ergometer.cpp).
class SimulatedUnit;

class SimulatedErgometer : public kelvane::SdkBackend {
 public:
  // How the ergometer waits out a gap or delay.
  using Sleeper = std::function<void(std::chrono::microseconds)>;

  explicit SimulatedErgometer(const Scenario& scenario);
  ~SimulatedErgometer() override;

  // Replaces the wait (default: sleeping on the real clock). A test on a ManualClock passes
  // one that advances the clock instead. Call before the ergometer is in use.
  void setSleeper(Sleeper sleeper);

  std::int16_t ddiInit() override;
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override;
  std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                            std::uint16_t* unitCount) override;
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                            const std::uint32_t* commandData, std::uint16_t* responseLength,
                            std::uint32_t* responseData) override;
  std::int16_t errorText(std::int16_t code, char* text, std::uint16_t textLength) override;

 private:
  // Microseconds since construction on the process clock, never going back: when the clock
  // is set back, the time line carries on from where it was instead of freezing the rowers.
  std::int64_t simNow();
  void waitFor(std::chrono::microseconds wait);

  const Scenario scenario_;
  const kelvane::TimePoint epoch_;

  std::mutex mutex_;  // guards everything below; held for the whole of each call
  Sleeper sleeper_;
  bool driverReady_ = false;        // set by ddiInit
  bool protocolReady_ = false;      // set by csafeInitProtocol
  std::int64_t latestSimTime_ = 0;  // the latest simNow()
  std::int64_t clockSetBack_ = 0;   // microseconds the clock was set back, in total
  std::vector<std::unique_ptr<SimulatedUnit>> units_;  // in scenario order
  UnitAddresses addresses_;
};

}  // namespace kelvane::sim
