// The simulated ergometer: a complete SDK backend that answers the five SDK calls as one or
// more performance monitors would, each driven by a model of a person rowing (see
// scenario.h for what a scenario sets). It is what kelvane uses on a machine without
// monitors, and what tests talk to.
//
// Time is read from the process clock seam (kelvane::utcNow) and counts from construction,
// so a test that installs a ManualClock before building the ergometer moves the rowers by
// moving the clock. Any thread may call. Exchanges with different units run at the same
// time, each unit taking one frame at a time (its exchange waits out its gap and delay
// holding only that unit), as monitors on their own USB ports do; discovery and the driver's
// state are serialised by one mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/sim_time.h"

namespace kelvane::sim {

// The unit numbers that discovery hands out, bound to their units for the ergometer's life,
// as a real driver binds a number to a monitor's serial number. A unit found for the first
// time takes the next free number (0, 1, ... in the order units are found: by product name
// in the order the names are asked, then in scenario order); it keeps it while unplugged, so
// a unit taken away never moves another rower onto its number, and finds it again when
// plugged back. Owned by the ergometer, which serialises discovery.
class UnitAddresses {
 public:
  struct Entry {
    int unit;                // index in scenario order
    SimMicros discoveredAt;  // when a discovery last found this unit
  };

  // The unit was found at discoveredAt: its number is bound now if it had none.
  void found(int unit, SimMicros discoveredAt);
  // The unit behind address, or nullptr when no unit has been given that number.
  std::optional<Entry> find(std::uint16_t address) const;

 private:
  std::vector<Entry> entries_;  // by address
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
  bool takesConcurrentCommands() const override { return true; }

  // The starter's calls of a race, as the simulated rowers hear them: at "sit ready" every
  // unit waiting for its first stroke holds; at "attention" the scenario's false starter (in
  // the first race only) pulls; at "row" each holding unit starts after its reaction time.
  enum class RaceCall { SitReady, Attention, Row };
  void hearRaceCall(RaceCall call);

 private:
  // Microseconds since construction on the process clock, never going back: when the clock
  // is set back, the time line carries on from where it was instead of freezing the rowers.
  std::int64_t simNow();
  void waitFor(std::chrono::microseconds wait);

  const Scenario scenario_;
  const kelvane::TimePoint epoch_;
  // In scenario order; fixed at construction. Each unit guards its own exchanges.
  std::vector<std::unique_ptr<SimulatedUnit>> units_;

  std::mutex timeMutex_;            // guards the two below
  std::int64_t latestSimTime_ = 0;  // the latest simNow()
  std::int64_t clockSetBack_ = 0;   // microseconds the clock was set back, in total

  std::mutex mutex_;  // guards everything below; never held while a unit's lock is taken
  Sleeper sleeper_;
  bool driverReady_ = false;    // set by ddiInit
  bool protocolReady_ = false;  // set by csafeInitProtocol
  UnitAddresses addresses_;
  bool falseStartDone_ = false;  // the false starter has pulled early once
};

}  // namespace kelvane::sim
