// The simulated rower through the five SDK functions on a moved clock: stroke states and
// their timing, the force curve, and the physics of the values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/sim_test_rig.h"

namespace kelvane::test {
namespace {

struct StateRun {
  int state;
  long lengthMs;
};

// The stroke state sampled every stepMs for totalMs, as runs of one state.
std::vector<StateRun> stateRuns(SimRig& rig, long stepMs, long totalMs) {
  std::vector<StateRun> runs;
  for (long t = 0; t < totalMs; t += stepMs) {
    const int state = rig.strokeState();
    if (runs.empty() || runs.back().state != state) runs.push_back({state, 0});
    runs.back().lengthMs += stepMs;
    rig.advanceMs(stepMs);
  }
  return runs;
}

TEST(SimRower, RestsInState0UntilTheStartThenCyclesTheFourStatesInOrder) {
  for (const char* scenarioSpec : {"start=2,rate=10,seed=1", "start=2,rate=24,seed=2",
                                   "start=2,rate=36,seed=3", "start=2,rate=50,seed=4"}) {
    SimRig rig(scenarioSpec);
    ASSERT_EQ(rig.start(), 1);
    // Sampled every millisecond: exact enough to see the 200 ms floor of every state.
    const auto runs = stateRuns(rig, 1, 62000);
    ASSERT_GT(runs.size(), 20u) << scenarioSpec;
    EXPECT_EQ(runs[0].state, 0) << scenarioSpec;
    EXPECT_EQ(runs[0].lengthMs, 2000) << scenarioSpec;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].state, static_cast<int>((i - 1) % 4) + 1) << scenarioSpec << " run " << i;
      if (i + 1 < runs.size()) {
        EXPECT_GE(runs[i].lengthMs, 200) << scenarioSpec << " run " << i;
      }
    }
  }
}

// The monitor layer samples once per pass of 80 ms: every state of every stroke must show.
TEST(SimRower, EveryStateOfEveryStrokeIsSeenByAn80msPoll) {
  for (const char* scenarioSpec : {"start=0,rate=24,seed=5", "start=0,rate=50,seed=6"}) {
    SimRig rig(scenarioSpec);
    ASSERT_EQ(rig.start(), 1);
    const auto runs = stateRuns(rig, 80, 120000);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].state, static_cast<int>(i % 4) + 1) << scenarioSpec << " run " << i;
    }
    EXPECT_GT(runs.size(), 4u * 40);
  }
}

TEST(SimRower, StrokeTimingCarriesSeededJitter) {
  const auto catchLengths = [](const char* scenarioSpec) {
    SimRig rig(scenarioSpec);
    rig.start();
    std::vector<long> lengths;
    for (const auto& run : stateRuns(rig, 1, 30000)) {
      if (run.state == 1) lengths.push_back(run.lengthMs);
    }
    lengths.pop_back();  // the last run may be cut short
    return lengths;
  };
  const auto first = catchLengths("start=0,seed=11");
  EXPECT_EQ(first, catchLengths("start=0,seed=11"));
  EXPECT_NE(first, catchLengths("start=0,seed=12"));
  EXPECT_GT(
      *std::max_element(first.begin(), first.end()) - *std::min_element(first.begin(), first.end()),
      10);
}

// The workout values are read about once a second while rowing; only readings in the catch
// give the monitor layer its duration and distance, so some must fall there.
TEST(SimRower, ReadingsAboutOnceASecondFallIntoTheCatchFromTimeToTime) {
  for (const char* scenarioSpec : {"start=0,rate=24", "start=0,rate=30", "start=0,rate=20"}) {
    SimRig rig(scenarioSpec);
    rig.start();
    int readings = 0;
    int inCatch = 0;
    long sinceReading = 0;
    for (long t = 0; t < 120000; t += 80) {
      if (sinceReading > 1000) {
        ++readings;
        inCatch += rig.strokeState() == 1;
        sinceReading = 0;
      }
      rig.advanceMs(80);
      sinceReading += 80;
    }
    EXPECT_GT(inCatch, readings / 12) << scenarioSpec << ": " << inCatch << " of " << readings;
  }
}

// Force points per stroke, drained as the monitor layer does every 80 ms, split where the
// stroke state enters recovery.
std::vector<std::vector<std::uint16_t>> strokeCurves(SimRig& rig, long totalMs) {
  std::vector<std::vector<std::uint16_t>> curves(1);
  int previous = 0;
  for (long t = 0; t < totalMs; t += 80) {
    const int state = rig.strokeState();
    const auto points = rig.drainForce();
    curves.back().insert(curves.back().end(), points.begin(), points.end());
    if (state == 4 && previous != 4) curves.emplace_back();
    previous = state;
    rig.advanceMs(80);
  }
  curves.pop_back();  // still in progress
  return curves;
}

TEST(SimRower, EachDriveGivesABellCurveOf60To90PointsEndingBelow15) {
  for (const char* scenarioSpec :
       {"start=0,rate=24,pace=2:00", "start=0,rate=10,pace=2:30", "start=0,rate=50,pace=1:35"}) {
    SimRig rig(scenarioSpec);
    rig.start();
    const auto curves = strokeCurves(rig, 60000);
    ASSERT_GT(curves.size(), 8u) << scenarioSpec;
    for (const auto& c : curves) {
      ASSERT_GE(c.size(), 60u) << scenarioSpec;
      ASSERT_LE(c.size(), 90u) << scenarioSpec;
      const std::size_t n = c.size();
      EXPECT_LT(c.front(), 15) << scenarioSpec;
      EXPECT_LT(c.back(), 15) << scenarioSpec;
      EXPECT_LT(c.back(), c[n - 2]) << scenarioSpec;
      const auto peak = std::max_element(c.begin(), c.end()) - c.begin();
      EXPECT_GT(peak, static_cast<long>(n * 3 / 10)) << scenarioSpec;
      EXPECT_LT(peak, static_cast<long>(n * 7 / 10)) << scenarioSpec;
      const auto mean = [&](std::size_t from, std::size_t to) {
        return std::accumulate(c.begin() + from, c.begin() + to, 0.0) / (to - from);
      };
      EXPECT_LT(mean(0, n / 4), mean(n / 4, n / 2)) << scenarioSpec << ": rises";
      EXPECT_GT(mean(n / 2, 3 * n / 4), mean(3 * n / 4, n)) << scenarioSpec << ": falls";
    }
  }
}

TEST(SimRower, PeakForceGrowsWithPowerAndLiesNear150To250AtTwoMinutes) {
  const auto meanPeak = [](const std::string& pace) {
    SimRig rig("start=0,pace=" + pace);
    rig.start();
    double sum = 0;
    const auto curves = strokeCurves(rig, 40000);
    for (const auto& c : curves) sum += *std::max_element(c.begin(), c.end());
    return sum / curves.size();
  };
  const double atTwoMinutes = meanPeak("2:00");
  EXPECT_GE(atTwoMinutes, 150);
  EXPECT_LE(atTwoMinutes, 250);
  EXPECT_LT(meanPeak("2:30"), atTwoMinutes);
  EXPECT_GT(meanPeak("1:45"), atTwoMinutes);
}

TEST(SimRower, DistanceAndTimeAgreeWithThePaceAndPowerFollowsTheFormula) {
  for (const char* pace : {"1:45", "2:05", "2:40"}) {
    SimRig rig(std::string("start=0,pace=") + pace);
    rig.start();
    const double paceSeconds = pace[0] == '1' ? 105 : pace[2] == '0' ? 125 : 160;
    for (int minute = 0; minute < 5; ++minute) {
      rig.advanceMs(60000);
      const auto t = rig.training();
      const double seconds = t.pmWorkValue(0xA0, 100);
      const double metres = t.pmWorkValue(0xA3, 10);
      EXPECT_NEAR(seconds, 60.0 * (minute + 1), 0.01) << pace;
      EXPECT_NEAR(seconds / metres * 500, paceSeconds, paceSeconds * 0.01) << pace;

      const auto s = rig.strokeValues();
      const double reportedPace = s.standard16(0xA6) / 2.0;  // per 1000 m to per 500 m
      EXPECT_NEAR(reportedPace, paceSeconds, paceSeconds * 0.01) << pace;
      const double expectedWatts = 2.80 / std::pow(reportedPace / 500, 3);
      EXPECT_NEAR(s.standard16(0xB4), expectedWatts, expectedWatts * 0.01) << pace;
      EXPECT_EQ(s.pmByte(0xC1), 120u);
      EXPECT_NEAR(s.pmWorkValue(0xA3, 10), metres, 0.05);
      EXPECT_NEAR(s.standard.at(0xA7).at(0), 24, 1);

      // Calories: about 4 x 0.8604 x power + 300 an hour, summed over the time rowed.
      const double perHour = 4 * 0.8604 * expectedWatts + 300;
      EXPECT_NEAR(s.standard16(0xA3), perHour * seconds / 3600, perHour * seconds / 3600 * 0.02 + 1)
          << pace;
    }
  }
}

TEST(SimRower, PmWorkValuesConvertToHundredthsOfASecondAndTenthsOfAMetre) {
  SimRig rig("start=0,pace=2:00");  // 500 m in 120 s: 4.1666 m/s
  rig.start();
  rig.advanceMs(12345);
  const auto t = rig.training();
  EXPECT_DOUBLE_EQ(t.pmWorkValue(0xA0, 100), 12.34);
  // The fraction byte holds the part below one whole unit.
  EXPECT_EQ(t.pm.at(0xA0).at(4), 34u);
  const double metres = t.pmWorkValue(0xA3, 10);
  EXPECT_NEAR(metres, 12.345 * 500 / 120, 0.6);
  EXPECT_DOUBLE_EQ(metres * 10, std::round(metres * 10));
}

TEST(SimRower, StandardWorkTimeAndDistanceReadZeroUnlessAskedFor) {
  for (const bool asked : {false, true}) {
    SimRig rig(std::string("start=0,standard=") + (asked ? "on" : "off"));
    rig.start();
    rig.advanceMs(3723000);  // 1 h 2 min 3 s
    const auto t = rig.training();
    const auto& time = t.standard.at(0xA0);
    if (asked) {
      EXPECT_EQ(time, (std::vector<std::uint32_t>{1, 2, 3}));
      EXPECT_EQ(t.standard16(0xA1), static_cast<std::uint32_t>(t.pmWorkValue(0xA3, 10)));
    } else {
      EXPECT_EQ(time, (std::vector<std::uint32_t>{0, 0, 0}));
      EXPECT_EQ(t.standard16(0xA1), 0u);
    }
  }
}

TEST(SimRower, AtRestThePerStrokeValuesReadZero) {
  SimRig rig("start=10");
  rig.start();
  const auto s = rig.strokeValues();
  EXPECT_EQ(s.standard16(0xA6), 0u);
  EXPECT_EQ(s.standard16(0xB4), 0u);
  EXPECT_EQ(s.standard.at(0xA7).at(0), 0u);
  EXPECT_EQ(s.pmWorkValue(0xA0, 100), 0.0);
  EXPECT_TRUE(rig.drainForce().empty());
}

TEST(SimRower, UnitsRowTheirOwnStrokes) {
  SimRig rig("units=2,start=0");
  ASSERT_EQ(rig.start(), 2);
  rig.advanceMs(30000);
  EXPECT_NE(rig.drainForce(0), rig.drainForce(1));
}

}  // namespace

namespace {

// The same seed rows the same strokes, whether every stroke was read or the clock jumped.
TEST(SimRower, TheRowerIsTheSameHoweverOftenItIsRead) {
  SimRig polled("start=0,seed=21");
  SimRig jumped("start=0,seed=21");
  polled.start();
  jumped.start();
  for (int i = 0; i < 750; ++i) {
    polled.strokeState();
    polled.drainForce();
    polled.advanceMs(80);
  }
  // Past the start of a drive that neither has drained from (a cycle lasts under 2.6 s).
  jumped.advanceMs(750 * 80 + 3000);
  polled.advanceMs(3000);
  EXPECT_EQ(polled.strokeValues().elements, jumped.strokeValues().elements);
  EXPECT_EQ(polled.drainForce(), jumped.drainForce());
}

// The real clock can be set: forward, the rower lands where it would be; back, it carries
// on from where it was instead of standing still until the clock catches up.
TEST(SimRower, TheWallClockBeingSetDoesNotStopTheRower) {
  SimRig rig("start=0");
  rig.start();
  rig.advanceMs(30LL * 24 * 3600 * 1000);
  const auto far = rig.training();
  const auto& t = far.pm.at(0xA0);
  EXPECT_EQ(t[0] + 256u * t[1] + 65536u * t[2] + 16777216u * t[3], 30u * 24 * 3600 * 100);
  EXPECT_EQ(far.pmByte(0x8D), 1u);

  rig.advanceMs(-3600 * 1000);
  const double before = rig.training().pmWorkValue(0xA3, 10);
  std::vector<int> states;
  for (int i = 0; i < 40; ++i) {
    states.push_back(rig.strokeState());
    rig.advanceMs(80);
  }
  EXPECT_GT(rig.training().pmWorkValue(0xA3, 10), before + 10);
  EXPECT_NE(std::count(states.begin(), states.end(), states.front()), 40);
}

}  // namespace
}  // namespace kelvane::test
