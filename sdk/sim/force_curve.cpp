#include "sdk/sim/force_curve.h"

#include <algorithm>
#include <cmath>

namespace kelvane::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPeakAtTwoMinutePace = 200;
constexpr double kPowerAtTwoMinutePace = 202.5;
// Force grows slower than power: much of the extra power comes from a faster drive.
constexpr double kForcePowerExponent = 0.6;
// The handle never goes fully slack during the drive.
constexpr double kFloorForce = 2;
// Point-to-point noise, as a share of the bell's height at that point.
constexpr double kPointNoise = 0.03;
// A low end keeps the monitor layer from cutting the curve (it cuts after a point below 15).
constexpr std::uint16_t kHighestEndPoint = 14;

}  // namespace

double peakForceForPower(double watts) {
  return kPeakAtTwoMinutePace *
         std::pow(std::max(watts, 0.0) / kPowerAtTwoMinutePace, kForcePowerExponent);
}

void shapeForceCurve(std::size_t count, double peak, SeededRandom* random,
                     std::vector<std::uint16_t>* points) {
  points->resize(count);
  const double height = std::max(peak - kFloorForce, 0.0);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = (static_cast<double>(i) + 0.5) / static_cast<double>(count);
    const double bell = std::pow(std::sin(kPi * x), 1.5);
    const double noisy = bell * (1.0 + kPointNoise * random->symmetric());
    const double force = std::min(kFloorForce + height * noisy, 65535.0);
    (*points)[i] = static_cast<std::uint16_t>(std::lround(force));
  }
  // Guarantee the low, falling end whatever the noise and the rounding did.
  auto& last = (*points)[count - 1];
  auto& beforeLast = (*points)[count - 2];
  if (beforeLast == 0) beforeLast = 1;
  last = std::min<std::uint16_t>(last, kHighestEndPoint);
  if (last >= beforeLast) last = static_cast<std::uint16_t>(beforeLast - 1);
  (*points)[0] = std::min<std::uint16_t>((*points)[0], kHighestEndPoint);
}

}  // namespace kelvane::sim
