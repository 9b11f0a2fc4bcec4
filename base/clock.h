// The process-wide clock: the current UTC time at microsecond resolution.
// Everything that reads time (monitor layer, simulated ergometer, client service) reads it
// here, so that a test can install a ManualClock and move all of them at once.
// Install before other threads start; utcNow() may then be called from any thread.
#pragma once

#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace kelvane {

using TimePoint = boost::posix_time::ptime;
using Duration = boost::posix_time::time_duration;

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
};

// The current UTC time from the installed clock (the system clock unless replaced).
TimePoint utcNow();

// Installs clock for the process (nullptr restores the system clock); returns the previous.
// The installer keeps ownership.
Clock* installClock(Clock* clock);

// A clock that only moves when told. Thread-safe.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint(boost::gregorian::date(2024, 3, 5),
                                                   boost::posix_time::hours(7)))
      : current_(start) {}
  TimePoint now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  void set(TimePoint t) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = t;
  }
  void advance(Duration d) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ += d;
  }
  void advanceMs(long ms) { advance(boost::posix_time::milliseconds(ms)); }

 private:
  std::mutex mutex_;  // guards current_
  TimePoint current_;
};

// Installs a clock for the life of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock) : previous_(installClock(clock)) {}
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
  ~ScopedClock() { installClock(previous_); }

 private:
  Clock* previous_;
};

}  // namespace kelvane
