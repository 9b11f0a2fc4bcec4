// The force plot of one drive: a bell that starts and ends low (below 15, the last point
// below the one before it, so that the monitor layer keeps the curve whole), peaks near the
// middle, with small seeded noise. Pure function over the caller's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/sim/seeded_random.h"

namespace kelvane::sim {

// The peak force of a drive at this power: 200 at a 2:00 pace (202.5 W), growing with power.
double peakForceForPower(double watts);

// Fills *points with count points (count >= 2) of a bell peaking near peak.
void shapeForceCurve(std::size_t count, double peak, SeededRandom* random,
                     std::vector<std::uint16_t>* points);

}  // namespace kelvane::sim
