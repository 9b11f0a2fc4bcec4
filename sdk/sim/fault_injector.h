// The faults of one simulated unit, from the scenario's fault keys: unplugged between two
// moments (or plugged in for the first time later), one command failing with a given code, replies
// garbled. Owned by the ergometer, which serialises every call; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/sim/reply_encoder.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/seeded_random.h"
#include "sdk/sim/sim_time.h"

namespace kelvane::sim {

class FaultInjector {
 public:
  // The faults of the plan that hit unit (0-based, in scenario order).
  FaultInjector(const FaultPlan& plan, int unit, std::uint64_t seed);

  bool pluggedAt(SimMicros t) const;
  // Whether a unit found by a discovery at discoveredAt still answers at now: plugged now,
  // and not unplugged since (a replugged unit answers only once discovered anew).
  bool connectionHolds(SimMicros discoveredAt, SimMicros now) const;
  // The code with which an exchange of this well-formed frame at now fails, or 0. A failure
  // counts against the plan's failCount.
  std::int16_t failureFor(const std::uint32_t* frame, std::size_t length, SimMicros now);
  // Replaces the reply's counts and data bytes with random ones, for the plan's share of
  // replies; command codes stay.
  void maybeGarble(Reply* reply);

 private:
  bool hit_;                // whether the plan's faults hit this unit at all
  SimMicros plugInAt_ = 0;  // plugged in from the start unless the plan says later
  SimMicros unplugAt_ = kNever;
  SimMicros replugAt_ = kNever;
  bool failing_ = false;
  std::uint8_t failCommand_ = 0;
  std::int16_t failCode_ = 0;
  SimMicros failFrom_ = 0;
  bool failForever_ = false;
  unsigned failuresLeft_ = 0;
  double garbleFraction_ = 0;
  SeededRandom random_;
};

}  // namespace kelvane::sim
