#include <time.h>

#include "workouts/local_time.h"

namespace kelvane::workouts {

std::int32_t localOffsetSeconds(const TimePoint& utc) {
  if (utc.is_special()) return 0;
  const std::time_t t = (utc - TimePoint(boost::gregorian::date(1970, 1, 1))).total_seconds();
  struct tm local {};
  if (::localtime_s(&local, &t) != 0) return 0;
  // The local clock's fields read as UTC, less the time itself: the offset.
  const std::time_t asUtc = ::_mkgmtime(&local);
  if (asUtc == static_cast<std::time_t>(-1)) return 0;
  return static_cast<std::int32_t>(asUtc - t);
}

}  // namespace kelvane::workouts
