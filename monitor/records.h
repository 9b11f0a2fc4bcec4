// The records a monitor fills: one stroke's values and the workout record. Plain data.
#pragma once

#include <cstdint>

namespace kelvane {

constexpr int kForceCurveCapacity = 512;

// What the monitor measured of one drive, read once per stroke; in SI units and milliseconds.
struct StrokeStatistics {
  bool read = false;            // the monitor answered for this stroke; the values below are its
  double driveLength = 0;       // metres the handle travelled in the drive
  std::uint16_t driveTime = 0;  // milliseconds
  double peakForce = 0;         // newtons
  double averageForce = 0;      // newtons
  double work = 0;              // joules
};

struct StrokeData {
  std::uint16_t forceCurve[kForceCurveCapacity] = {};  // points of the current stroke, oldest first
  std::uint16_t forceCurveCount = 0;                   // valid points (0 to 512)
  double workDistance = 0;                             // metres, the monitor's own work distance
  double workTime = 0;                                 // seconds, the monitor's own work time
  double splitMinutes = 0;                             // whole minutes of the pace per 500 m
  double splitSeconds = 0;                             // remaining seconds of the pace per 500 m
  std::uint16_t power = 0;                             // watts
  double strokesPerMinuteAverage = 0;  // average of non-zero rates since initMonitor
  std::uint16_t strokesPerMinute = 0;  // latest non-zero rate
  std::uint16_t distance = 0;          // metres, standard horizontal distance
  std::uint16_t time = 0;              // seconds, standard work time
  std::uint16_t dragFactor = 0;
  std::uint16_t caloriesTotal = 0;
  std::uint16_t caloriesPerHour = 0;  // computed from the pace
  std::uint8_t heartRate = 0;         // beats per minute at the stroke's end; 0: none
  StrokeStatistics statistics;        // of this stroke's drive
  double peakPosition = -1;           // where the curve peaks, 0 to 1 of it; below 0: no curve
};

struct TrainingData {
  std::uint16_t workoutType = 0;
  std::uint16_t duration = 0;  // whole seconds
  std::uint16_t distance = 0;  // whole metres
  std::uint16_t workoutState = 0;
  std::uint16_t workoutIntervalCount = 0;
  std::uint16_t intervalType = 0;
  std::uint16_t restTime = 0;
  double endDistance = 0;  // metres at the end of a finished workout; 0 = none
  double endDuration = 0;  // seconds at the end of a finished workout; 0 = none
};

}  // namespace kelvane
