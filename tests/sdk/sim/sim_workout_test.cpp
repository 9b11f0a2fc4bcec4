// Workouts of the simulated ergometer through the five SDK functions on a moved clock: the
// workout states in order, the totals held at the end, and the next workout after a rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sim_test_rig.h"

namespace kelvane::test {
namespace {

struct Sample {
  long atMs;
  int workoutState;
  int strokeState;
  double workSeconds;
  double workMetres;
};

struct StateSpan {
  int workoutState;
  long fromMs;
  long toMs;
  std::vector<Sample> samples;
};

// Workout readings every 200 ms (the monitor layer's pace outside rowing), as spans of one
// workout state.
std::vector<StateSpan> workoutSpans(SimRig& rig, long totalMs) {
  std::vector<StateSpan> spans;
  for (long t = 0; t < totalMs; t += 200) {
    const DecodedReply r = rig.training();
    const Sample s{t, static_cast<int>(r.pmByte(0x8D)), rig.strokeState(), r.pmWorkValue(0xA0, 100),
                   r.pmWorkValue(0xA3, 10)};
    if (spans.empty() || spans.back().workoutState != s.workoutState) {
      spans.push_back({s.workoutState, t, t, {}});
    }
    spans.back().toMs = t;
    spans.back().samples.push_back(s);
    rig.advanceMs(200);
  }
  return spans;
}

std::vector<int> statesOf(const std::vector<StateSpan>& spans) {
  std::vector<int> states;
  for (const auto& s : spans) states.push_back(s.workoutState);
  return states;
}

// A fixed workout: waiting, rowing, end (10) with the totals held while the rower stops,
// logged (12) with the same totals, rearming (13), waiting through the rest, and again.
void expectFixedWorkoutCycle(const std::string& scenarioSpec, int workoutType, double heldSeconds,
                             double heldMetres, double secondsTolerance, double metresTolerance) {
  SimRig rig(scenarioSpec + ",start=1,rest=4");
  ASSERT_EQ(rig.start(), 1);
  const auto spans = workoutSpans(rig, 2 * (1000 + heldSeconds * 1000 + 8000 + 4000) + 1000);
  ASSERT_EQ(statesOf(spans), (std::vector<int>{0, 1, 10, 12, 13, 0, 1, 10, 12, 13, 0, 1}))
      << scenarioSpec;
  EXPECT_EQ(rig.training().pmByte(0x89), static_cast<std::uint32_t>(workoutType));

  for (int workout = 0; workout < 2; ++workout) {
    const auto& ended = spans[2 + 5 * workout];
    const auto& logged = spans[3 + 5 * workout];
    const double seconds = ended.samples.front().workSeconds;
    const double metres = ended.samples.front().workMetres;
    EXPECT_NEAR(seconds, heldSeconds, secondsTolerance) << scenarioSpec;
    EXPECT_NEAR(metres, heldMetres, metresTolerance) << scenarioSpec;
    for (const auto* span : {&ended, &logged}) {
      for (const auto& s : span->samples) {
        EXPECT_EQ(s.strokeState, 0) << scenarioSpec << " in state " << span->workoutState;
        EXPECT_EQ(s.workSeconds, seconds) << scenarioSpec << " in state " << span->workoutState;
        EXPECT_EQ(s.workMetres, metres) << scenarioSpec << " in state " << span->workoutState;
      }
    }
    EXPECT_NEAR(ended.toMs - ended.fromMs, 2000, 250) << scenarioSpec;
    EXPECT_NEAR(logged.toMs - logged.fromMs, 5000, 250) << scenarioSpec;
    for (const auto& s : spans[4 + 5 * workout].samples) {
      EXPECT_EQ(s.workSeconds, 0) << scenarioSpec;
      EXPECT_EQ(s.workMetres, 0) << scenarioSpec;
    }
    // The next workout waits for the rest time, then counts from zero again.
    EXPECT_NEAR(spans[5 + 5 * workout].toMs - spans[5 + 5 * workout].fromMs, 4000, 250)
        << scenarioSpec;
    EXPECT_LT(spans[6 + 5 * workout].samples.front().workSeconds, 0.25) << scenarioSpec;
  }
}

TEST(SimWorkout, FixedDistanceHoldsTheDistanceAndTheTimeTakenAtItsEnd) {
  // 100 m at 2:05 per 500 m: 25 s.
  expectFixedWorkoutCycle("workout=100m", 3, 25.0, 100.0, 25.0 * 0.01, 0.0);
}

TEST(SimWorkout, FixedTimeHoldsTheTimeAndTheDistanceRowedAtItsEnd) {
  // 30 s at 2:05 per 500 m: 120 m.
  expectFixedWorkoutCycle("workout=30s", 5, 30.0, 120.0, 0.0, 120.0 * 0.01);
  expectFixedWorkoutCycle("workout=0:30", 5, 30.0, 120.0, 0.0, 120.0 * 0.01);
}

TEST(SimWorkout, WhileRowingWorkTimeAndDistanceCountUp) {
  SimRig rig("workout=2000m,start=0");
  rig.start();
  double lastSeconds = -1;
  double lastMetres = -1;
  for (const auto& span : workoutSpans(rig, 20000)) {
    ASSERT_EQ(span.workoutState, 1);
    for (const auto& s : span.samples) {
      EXPECT_GT(s.workSeconds, lastSeconds);
      EXPECT_GT(s.workMetres, lastMetres);
      lastSeconds = s.workSeconds;
      lastMetres = s.workMetres;
    }
  }
}

TEST(SimWorkout, JustRowNeverEnds) {
  SimRig rig("start=0");
  rig.start();
  const auto spans = workoutSpans(rig, 3600 * 1000);
  ASSERT_EQ(statesOf(spans), (std::vector<int>{1}));
  EXPECT_EQ(rig.training().pmByte(0x89), 1u);
  EXPECT_EQ(rig.training().pm.at(0xCF), (std::vector<std::uint32_t>{0, 0}));
}

// The clock may jump; the workout then lands where it would have been.
TEST(SimWorkout, AJumpOfTheClockLandsInTheRightState) {
  SimRig rig("workout=100m,start=0,rest=10");
  rig.start();
  rig.advanceMs(26000);  // 25 s to row, then 2 s at the end
  EXPECT_EQ(rig.training().pmByte(0x8D), 10u);
  rig.advanceMs(2000);
  const auto logged = rig.training();
  EXPECT_EQ(logged.pmByte(0x8D), 12u);
  EXPECT_EQ(logged.pmWorkValue(0xA3, 10), 100.0);
  rig.advanceMs(5000 + 1000 + 10000);
  EXPECT_EQ(rig.training().pmByte(0x8D), 1u);
}

}  // namespace
}  // namespace kelvane::test
