#include "base/clock.h"

#include <atomic>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace kelvane {
namespace {
// nullptr means the system clock. Written at start-up or by a test.
std::atomic<Clock*> installedClock{nullptr};
}  // namespace

TimePoint utcNow() {
  Clock* clock = installedClock.load();
  return clock ? clock->now() : boost::posix_time::microsec_clock::universal_time();
}

MonotonicTime monotonicNow() {
  Clock* clock = installedClock.load();
  return clock ? clock->monotonic() : std::chrono::steady_clock::now();
}

std::int64_t millisecondsBetween(MonotonicTime earlier, MonotonicTime later) {
  if (later <= earlier) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count();
}

Clock* installClock(Clock* clock) {
  return installedClock.exchange(clock);
}

}  // namespace kelvane
