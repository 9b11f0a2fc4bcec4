// The ergometer's physics, shared by the rower model and its tests: how pace, speed, power
// and calories relate. Pure functions.
#pragma once

namespace kelvane::sim {

// Watts for a pace: power = 2.80 / (seconds per metre)^3.
inline double powerForPace(double secondsPer500m) {
  const double secondsPerMetre = secondsPer500m / 500.0;
  return 2.80 / (secondsPerMetre * secondsPerMetre * secondsPerMetre);
}

inline double speedForPace(double secondsPer500m) {
  return 500.0 / secondsPer500m;
}

// Calories per hour burnt at a power: four times the mechanical work (1 W for an hour is
// 0.8604 kcal), plus a resting 300 per hour.
inline double caloriesPerHourForPower(double watts) {
  return 4.0 * 0.8604 * watts + 300.0;
}

}  // namespace kelvane::sim
