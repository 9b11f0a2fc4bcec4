// The process-wide clock seam: a test's manual clock replaces the system's and moves only when
// the test moves it.
#include <gtest/gtest.h>

#include "base/clock.h"

namespace kelvane::test {
namespace {

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  kelvane::ManualClock manual;
  kelvane::ScopedClock scoped(&manual);
  const auto start = kelvane::utcNow();
  EXPECT_EQ(kelvane::utcNow(), start);
  manual.advanceMs(80);
  EXPECT_EQ((kelvane::utcNow() - start).total_milliseconds(), 80);
}

}  // namespace
}  // namespace kelvane::test
