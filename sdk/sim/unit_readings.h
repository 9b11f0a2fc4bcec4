// What one simulated monitor shows at one moment, in the units its replies carry. Plain
// data, filled by the unit's timeline and read by the reply encoder.
#pragma once

#include <cstdint>

#include "sdk/csafe_protocol.h"

namespace kelvane::sim {

struct UnitReadings {
  std::uint8_t strokeState = 0;  // 0 at rest, else 1 catch, 2 drive, 3 dwell, 4 recovery
  std::uint8_t workoutType = 1;  // 1 just row, 3 fixed distance, 5 fixed time
  // waiting, rowing; after a fixed workout its end, logged, rearming
  std::uint8_t workoutState = csafe::kWorkoutWaitingToBegin;
  std::uint8_t intervalCount = 0;
  std::uint8_t intervalType = 0;
  std::uint16_t restSeconds = 0;
  std::uint32_t workTimeHundredths = 0;  // the PM's work time, in 0.01 s
  std::uint32_t workDistanceTenths = 0;  // the PM's work distance, in 0.1 m
  std::uint8_t dragFactor = 0;
  // Values of the latest finished drive of this workout; 0 at rest.
  std::uint16_t paceSecondsPerKm = 0;
  std::uint16_t watts = 0;
  std::uint8_t strokesPerMinute = 0;
  std::uint16_t calories = 0;  // total of this workout
  // The standard CSAFE work time and horizontal distance; 0 unless the scenario asks.
  std::uint32_t standardWorkSeconds = 0;
  std::uint16_t standardDistanceMetres = 0;
  // Who the unit is: its model digit and serial number (filled in by the ergometer).
  std::uint8_t model = 5;
  std::uint32_t serialNumber = 0;
  // Beats per minute; 0 without a strap.
  std::uint8_t heartRate = 0;
  // The latest finished drive's statistics in the monitor's units (see csafe_protocol.h);
  // all 0 before the first drive.
  std::uint16_t strokeDistanceCentimetres = 0;
  std::uint8_t driveHundredths = 0;
  std::uint16_t recoveryHundredths = 0;
  std::uint16_t driveLengthCentimetres = 0;
  std::uint16_t driveCount = 0;
  std::uint16_t peakForceTenthsLbf = 0;
  std::uint16_t impulseForceTenthsLbf = 0;
  std::uint16_t averageForceTenthsLbf = 0;
  std::uint16_t workTenthsJoule = 0;
};

}  // namespace kelvane::sim
