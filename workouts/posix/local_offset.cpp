#include <time.h>

#include "workouts/local_time.h"

namespace kelvane::workouts {

std::int32_t localOffsetSeconds(const TimePoint& utc) {
  if (utc.is_special()) return 0;
  const std::time_t t = (utc - TimePoint(boost::gregorian::date(1970, 1, 1))).total_seconds();
  struct tm local {};
  if (!::localtime_r(&t, &local)) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace kelvane::workouts
