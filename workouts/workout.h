// One kept workout, as the workout log's reader gives it back and the exporters (FIT, TCX,
// CSV) take it: the monitor, the start, every stroke, the intervals, the summary and whether
// it was rowed to its end. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace kelvane::workouts {

// What the monitor measured of one drive (its stroke statistics).
struct DriveMeasures {
  double driveLength = 0;         // metres
  std::uint16_t driveTimeMs = 0;  // milliseconds
  double peakForce = 0;           // newtons
  double averageForce = 0;        // newtons
  double work = 0;                // joules
};

// One stroke as the monitor reported it at its end, with what the log measured itself.
struct WorkoutStroke {
  std::int64_t atMs = 0;         // milliseconds from the workout's start to the stroke's end
  double workTime = 0;           // seconds, the monitor's work time
  double workDistance = 0;       // metres, the monitor's work distance
  std::uint16_t time = 0;        // seconds, the standard work time (0 when the monitor gives none)
  std::uint16_t distance = 0;    // metres, the standard distance (0 when the monitor gives none)
  double paceSeconds = 0;        // seconds per 500 m (0: none)
  std::uint16_t power = 0;       // watts
  std::uint16_t strokeRate = 0;  // strokes per minute
  std::uint16_t dragFactor = 0;
  std::uint16_t calories = 0;               // kcal since the workout began
  std::optional<std::uint16_t> heartRate;   // beats per minute, where the monitor gives one
  std::optional<std::uint32_t> driveMs;     // the drive's length, where the phases were seen
  std::optional<std::uint32_t> recoveryMs;  // the recovery before this stroke's drive
  std::vector<std::uint16_t> forceCurve;    // the stroke's force points, oldest first
  std::optional<DriveMeasures> drive;       // where the monitor gave them
  std::optional<double> peakPosition;       // where the curve peaks, 0 to 1 of it

  // The workout's elapsed time and distance at this stroke: the monitor's work values, or
  // the standard ones where the monitor gives no work values.
  double elapsedSeconds() const { return workTime > 0 ? workTime : time; }
  double metres() const { return workDistance > 0 ? workDistance : distance; }
};

// The start of an interval (after the first), as the monitor's interval count moved.
struct WorkoutInterval {
  std::int64_t atMs = 0;        // from the workout's start
  std::size_t firstStroke = 0;  // index of the interval's first stroke in strokes
  std::uint16_t intervalCount = 0;
};

// A gap in the monitor's data (unplugged, lost, hung) between two strokes: the rowing went
// on, but what the monitor measured in it is not known. The stroke after it has no values
// that depend on the time or the stroke before it (drive, recovery, stroke distance).
struct WorkoutPause {
  std::int64_t fromMs = 0;      // from the workout's start: the data stopped
  std::int64_t toMs = 0;        // the data came again
  std::size_t firstStroke = 0;  // index of the first stroke after the gap
};

struct Workout {
  std::string id;  // the log's name for it: the file name without its extension
  int formatVersion = 0;
  int deviceNr = 0;
  std::string model;    // "PM5"; empty when unknown
  std::string serial;   // empty when unknown
  TimePoint start;      // UTC, at the first stroke's beginning as seen by the log
  int workoutType = 0;  // the monitor's workout type at the start
  std::vector<WorkoutStroke> strokes;
  std::vector<WorkoutInterval> intervals;
  std::vector<WorkoutPause> pauses;
  std::string summary;     // the latest summary body (JSON text) while rowed; may be empty
  bool finished = false;   // ended by the monitor's own end of workout
  std::string endReason;   // why it ended: "finished", "monitor gone", ...; empty: cut off
  std::int64_t endMs = 0;  // from the start to its end (the last stroke when cut off)
  // The monitor's end values of a fixed workout (from the summary), where it gave them: the
  // totals of the piece, beyond its last stroke.
  std::optional<double> endMetres;
  std::optional<double> endSeconds;

  double distance() const {
    if (endMetres) return *endMetres;
    return strokes.empty() ? 0 : strokes.back().metres();
  }
  double durationSeconds() const {
    if (endSeconds) return *endSeconds;
    return strokes.empty() ? 0 : strokes.back().elapsedSeconds();
  }
  // Whether stroke i follows a gap in the data (its timing values are not known).
  bool afterPause(std::size_t i) const {
    for (const WorkoutPause& pause : pauses) {
      if (pause.firstStroke == i) return true;
    }
    return false;
  }
};

}  // namespace kelvane::workouts
