#include "sdk/sim/simulated_unit.h"

#include "sdk/sim/seeded_random.h"

namespace kelvane::sim {
namespace {

// An independent seed for one unit's stream (0 = the rower, 1 = the faults).
std::uint64_t streamSeed(std::uint64_t seed, int unit, int stream) {
  SeededRandom mixer(seed ^ (static_cast<std::uint64_t>(unit) << 32) ^
                     (static_cast<std::uint64_t>(stream) << 48));
  return mixer.next();
}

}  // namespace

SimulatedUnit::SimulatedUnit(const Scenario& scenario, int index)
    : model_(scenario.modelOf(index)),
      timeline_(scenario, streamSeed(scenario.seed, index, 0)),
      faults_(scenario.faults, index, streamSeed(scenario.seed, index, 1)) {}

}  // namespace kelvane::sim
