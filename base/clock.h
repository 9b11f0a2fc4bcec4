// The process-wide clock: the current UTC time at microsecond resolution, for time stamps,
// and a monotonic clock, for intervals (a wall clock set back or forward never makes an
// interval negative or an hour long). Everything that reads time (monitor layer, simulated
// ergometer, client service) reads it here, so that a test can install a ManualClock and
// move all of them at once.
// Install before other threads start; utcNow() and monotonicNow() may then be called from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace kelvane {

using TimePoint = boost::posix_time::ptime;
using Duration = boost::posix_time::time_duration;
// A reading of the monotonic clock; the default-constructed value reads as "never".
using MonotonicTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // The monotonic reading that goes with now(); by default the steady clock.
  virtual MonotonicTime monotonic() { return std::chrono::steady_clock::now(); }
};

// The current UTC time from the installed clock (the system clock unless replaced).
TimePoint utcNow();
// The installed clock's monotonic reading (the steady clock unless replaced): never moves
// back, whatever is done to the wall clock.
MonotonicTime monotonicNow();
// Milliseconds from earlier to later on the monotonic clock (never negative).
std::int64_t millisecondsBetween(MonotonicTime earlier, MonotonicTime later);

// Installs clock for the process (nullptr restores the system clock); returns the previous.
// The installer keeps ownership.
Clock* installClock(Clock* clock);

// A clock that only moves when told. Thread-safe. advance moves the wall clock and the
// monotonic clock together, as time passing does; set steps the wall clock alone, as a user
// or a time service setting the system clock does.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint(boost::gregorian::date(2024, 3, 5),
                                                   boost::posix_time::hours(7)))
      : current_(start) {}
  TimePoint now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  MonotonicTime monotonic() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return monotonic_;
  }
  void set(TimePoint t) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = t;
  }
  void advance(Duration d) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ += d;
    monotonic_ += std::chrono::microseconds(d.total_microseconds());
  }
  void advanceMs(long ms) { advance(boost::posix_time::milliseconds(ms)); }

 private:
  std::mutex mutex_;  // guards current_ and monotonic_
  TimePoint current_;
  // Far from the default value, which reads as "never".
  MonotonicTime monotonic_ = MonotonicTime(std::chrono::hours(24));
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
