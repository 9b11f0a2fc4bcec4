// ErrorRepeats: the monitor errors a page was told lately, so that it hears the same error of
// the same monitor at most once per kRepeatEvery, however often the monitor's turns fail (a
// neighbour's monitor unplugged fails every pass). Measured on the monotonic clock.
//
// Not thread-safe: kept in a DataConnection, used under stateLock like its other fields.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"

namespace Velmor {

class ErrorRepeats {
 public:
  static constexpr std::chrono::milliseconds kRepeatEvery{1000};

  // True when the error (code, text) of the monitor on deviceNr may go to the page at now,
  // which is then remembered; false for a repeat within kRepeatEvery of the last one told.
  bool admit(int deviceNr, int code, const std::string& text, kelvane::MonotonicTime now);

 private:
  struct Told {
    int deviceNr = 0;
    int code = 0;
    std::string text;
    kelvane::MonotonicTime at;
  };
  std::vector<Told> told_;  // a few at most: those older than kRepeatEvery are dropped
};

}  // namespace Velmor
