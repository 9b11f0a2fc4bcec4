#include "workouts/export_bounds.h"

#include <cstdint>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace kelvane::workouts {
namespace {

const TimePoint kUnixEpoch(boost::gregorian::date(1970, 1, 1));
// The last millisecond the four-digit years of ISO 8601 (TCX, CSV) can write.
const std::int64_t kLatestMs =
    (TimePoint(boost::gregorian::date(9999, 12, 31), boost::posix_time::hours(24)) - kUnixEpoch)
        .total_milliseconds() -
    1;

// Milliseconds since 1970 of start; the reader only gives times it could write itself.
std::int64_t epochMs(const TimePoint& start) {
  if (start.is_special()) throw ExportRefused("the workout has no start time");
  return (start - kUnixEpoch).total_milliseconds();
}

void checkOffset(std::int64_t startMs, std::int64_t offsetMs, const char* what) {
  // The reader bounds an offset to a quarter of the 64-bit range, so the sum cannot overflow.
  const std::int64_t at = startMs + offsetMs;
  if (offsetMs < 0 || at < 0 || at > kLatestMs) {
    throw ExportRefused(std::string("the workout's ") + what + " (" + std::to_string(offsetMs) +
                        " ms after its start) lies outside the years 1970 to 9999");
  }
}

}  // namespace

void checkExportBounds(const Workout& workout) {
  const std::int64_t startMs = epochMs(workout.start);
  checkOffset(startMs, 0, "start");
  for (const WorkoutStroke& stroke : workout.strokes) checkOffset(startMs, stroke.atMs, "stroke");
  for (const WorkoutInterval& interval : workout.intervals) {
    checkOffset(startMs, interval.atMs, "interval");
  }
  checkOffset(startMs, workout.endMs, "end");
}

}  // namespace kelvane::workouts
