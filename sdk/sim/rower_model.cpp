#include "sdk/sim/rower_model.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "sdk/csafe_protocol.h"

namespace kelvane::sim {
namespace {

// --- The force curve ---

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

// The peak force of a drive at this power: 200 at a 2:00 pace (202.5 W), growing with power.
double peakForceForPower(double watts) {
  return kPeakAtTwoMinutePace *
         std::pow(std::max(watts, 0.0) / kPowerAtTwoMinutePace, kForcePowerExponent);
}

// The force plot of one drive: count points (count >= 2) of a bell that starts and ends low
// (below 15, the last point below the one before it, so that the monitor layer keeps the
// curve whole), peaks near peak, with small seeded noise from the caller's generator.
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

// --- The rower ---

// Tunables of the rower, each with its reason.
struct RowerTunables {
  // Each stroke's cycle varies by up to this share, so that the workout readings (about once
  // a second) fall into the catch from time to time instead of locking onto one phase.
  double cycleJitter = 0.03;
  // Each stroke's pace varies by up to this share; small, so the distance keeps to the pace.
  double paceJitter = 0.005;
  // Each drive's peak force varies by up to this share.
  double peakJitter = 0.04;
  // Shares of the cycle: catch about a sixth, drive about a third, the rest dwell and
  // recovery; the catch and dwell shares also carry jitter of up to this share of themselves.
  double catchShare = 1.0 / 6;
  double driveShare = 1.0 / 3;
  double dwellShare = 1.0 / 6;
  double splitJitter = 0.1;
  // The monitor layer polls every 25 ms or more; a state shorter than this could be missed.
  SimMicros shortestState = 200000;
  // Force points arrive at this rate during the drive, kept within the range of a real PM.
  double forcePointsPerSecond = 90;
  std::size_t fewestForcePoints = 60;
  std::size_t mostForcePoints = 90;
  // A grown-up's drive moves the handle about 1.4 to 1.5 m; a little less or more each stroke.
  double driveLength = 1.45;
  double driveLengthJitter = 0.03;
  // A fit rower's heart: 65 at rest, about 150 at 200 W, never past 195, reaching its level
  // for an effort in about a minute (a time constant of 25 s).
  double heartRateAtRest = 65;
  double heartBeatsPerWatt = 0.43;
  double heartRateMost = 195;
  double heartRateRiseSeconds = 25;
};

const RowerTunables kTunables;

}  // namespace

std::uint8_t Stroke::strokeStateAt(SimMicros t) const {
  if (t < driveStart) return 1;
  if (t < dwellStart) return 2;
  if (t < recoveryStart) return 3;
  return 4;
}

std::size_t Stroke::forcePointsArrivedBy(SimMicros t) const {
  const SimMicros until = std::min(t, forceCutoff);
  if (until < driveStart) return 0;
  const SimMicros drive = dwellStart - driveStart;
  // Point i arrives at the end of its share of the drive.
  const auto arrived =
      static_cast<std::size_t>((until - driveStart) * static_cast<SimMicros>(forcePointCount) /
                               std::max<SimMicros>(drive, 1));
  return std::min(arrived, forcePointCount);
}

const std::vector<std::uint16_t>& Stroke::forcePoints() const {
  if (shapedFor_ != serial) {
    SeededRandom random(forceSeed);
    shapeForceCurve(forcePointCount, peakForce, &random, &shapedPoints_);
    shapedFor_ = serial;
  }
  return shapedPoints_;
}

RowerModel::RowerModel(double strokesPerMinute, double paceSecondsPer500m, std::uint64_t seed)
    : strokesPerMinute_(strokesPerMinute), paceSecondsPer500m_(paceSecondsPer500m), random_(seed) {}

void RowerModel::planStroke(SimMicros start, Stroke* stroke) {
  const auto& t = kTunables;
  const double cycleSeconds =
      60.0 / strokesPerMinute_ * (1.0 + t.cycleJitter * random_.symmetric());
  const double cycle = cycleSeconds * static_cast<double>(kMicrosPerSecond);
  const double catchShare = t.catchShare * (1.0 + t.splitJitter * random_.symmetric());
  const double dwellShare = t.dwellShare * (1.0 + t.splitJitter * random_.symmetric());
  const auto lasting = [&](double share) {
    return std::max(static_cast<SimMicros>(std::llround(cycle * share)), t.shortestState);
  };

  stroke->serial = ++strokesPlanned_;
  stroke->start = start;
  stroke->driveStart = start + lasting(catchShare);
  stroke->dwellStart = stroke->driveStart + lasting(t.driveShare);
  stroke->recoveryStart = stroke->dwellStart + lasting(dwellShare);
  stroke->end = stroke->recoveryStart + lasting(1.0 - catchShare - t.driveShare - dwellShare);
  stroke->forceCutoff = kNever;

  stroke->paceSecondsPer500m = paceSecondsPer500m_ * (1.0 + t.paceJitter * random_.symmetric());
  stroke->metresPerSecond = speedForPace(stroke->paceSecondsPer500m);
  stroke->watts = powerForPace(stroke->paceSecondsPer500m);
  stroke->strokesPerMinute = 60.0 / microsToSeconds(stroke->end - stroke->start);

  const double driveSeconds = microsToSeconds(stroke->dwellStart - stroke->driveStart);
  stroke->forcePointCount =
      std::clamp(static_cast<std::size_t>(std::lround(driveSeconds * t.forcePointsPerSecond)),
                 t.fewestForcePoints, t.mostForcePoints);
  stroke->peakForce = peakForceForPower(stroke->watts) * (1.0 + t.peakJitter * random_.symmetric());
  stroke->forceSeed = random_.next();
  // From the stroke's own seed, so the strokes' other values stay as they were planned.
  SeededRandom lengthRandom(stroke->forceSeed ^ 0x5EED1E46u);
  stroke->driveLengthMetres =
      t.driveLength * (1.0 + t.driveLengthJitter * lengthRandom.symmetric());
}

DriveStatistics driveStatisticsOf(const Stroke& stroke) {
  DriveStatistics stats;
  const auto& points = stroke.forcePoints();
  if (points.empty()) return stats;
  double sum = 0;
  std::uint16_t peak = 0;
  for (std::uint16_t p : points) {
    sum += p;
    peak = std::max(peak, p);
  }
  const double averageLbf = sum / static_cast<double>(points.size());
  const double driveSeconds = microsToSeconds(stroke.dwellStart - stroke.driveStart);
  const auto clamped = [](double v) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
  };
  stats.peakForceTenthsLbf = clamped(peak * 10.0);
  stats.averageForceTenthsLbf = clamped(averageLbf * 10.0);
  stats.impulseForceTenthsLbf = clamped(averageLbf * driveSeconds * 10.0);
  stats.workTenthsJoule =
      clamped(averageLbf * csafe::kNewtonsPerPoundForce * stroke.driveLengthMetres * 10.0);
  stats.driveLengthCentimetres = clamped(stroke.driveLengthMetres * 100.0);
  stats.driveHundredths =
      static_cast<std::uint8_t>(std::clamp(std::lround(driveSeconds * 100.0), 0L, 255L));
  stats.recoveryHundredths = clamped(microsToSeconds(stroke.end - stroke.dwellStart) * 100.0);
  return stats;
}

double heartRateAfter(double rowingSeconds, double watts) {
  const auto& t = kTunables;
  const double level = t.heartRateAtRest + t.heartBeatsPerWatt * std::max(watts, 0.0);
  const double target = std::min(level, t.heartRateMost);
  const double risen = 1.0 - std::exp(-std::max(rowingSeconds, 0.0) / t.heartRateRiseSeconds);
  return t.heartRateAtRest + (target - t.heartRateAtRest) * risen;
}

}  // namespace kelvane::sim
