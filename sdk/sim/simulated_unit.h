// One simulated performance monitor: its model, its rower and workout, its faults, and when
// it last exchanged a frame (for the gap a real monitor needs). Owned by the ergometer,
// which serialises every call; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sdk/sim/fault_injector.h"
#include "sdk/sim/reply_encoder.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/unit_timeline.h"

namespace kelvane::sim {

class SimulatedUnit : public ForcePointSource {
 public:
  // Unit index (0-based, in scenario order); each unit draws from its own seeded streams.
  SimulatedUnit(const Scenario& scenario, int index);

  int model() const { return model_; }
  UnitTimeline& timeline() { return timeline_; }
  FaultInjector& faults() { return faults_; }

  std::size_t takeForcePoints(std::uint16_t* out, std::size_t max) override {
    return timeline_.takeForcePoints(out, max);
  }

  // The end of the latest exchange with this unit; empty before the first.
  std::optional<SimMicros> lastExchangeEnd;

 private:
  int model_;
  UnitTimeline timeline_;
  FaultInjector faults_;
};

}  // namespace kelvane::sim
