#include "workouts/local_time.h"

#include <cstdio>
#include <cstdlib>

namespace kelvane::workouts {

std::string localTimeText(const TimePoint& utc) {
  if (utc.is_special()) return std::string();
  const std::int32_t offset = localOffsetSeconds(utc);
  const TimePoint local = utc + boost::posix_time::seconds(offset);
  const boost::gregorian::date day = local.date();
  const boost::posix_time::time_duration time = local.time_of_day();
  const long millis =
      static_cast<long>(time.fractional_seconds() * 1000 / time.ticks_per_second()) % 1000;
  const int minutes = std::abs(offset) / 60;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02d:%02d",
                static_cast<int>(day.year()), static_cast<int>(day.month()),
                static_cast<int>(day.day()), static_cast<int>(time.hours()),
                static_cast<int>(time.minutes()), static_cast<int>(time.seconds()), millis,
                offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

}  // namespace kelvane::workouts
