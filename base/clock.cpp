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

Clock* installClock(Clock* clock) {
  return installedClock.exchange(clock);
}

}  // namespace kelvane
