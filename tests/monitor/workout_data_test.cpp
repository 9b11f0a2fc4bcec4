// Workout data and the polling cycle: what initMonitor restarts, the reading intervals of
// poll, the change reports, the monitor's own work values, and the end-of-workout latch.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "monitor/pm3_exception.h"
#include "tests/support/monitor_fixture.h"

namespace kelvane::test {
namespace {

class WorkoutData : public MonitorFixture {};

using Events = std::vector<std::string>;

TEST_F(WorkoutData, InitMonitorRestartsTheSamplingStateAndKeepsTheRest) {
  StrokeData& s = monitor.strokeData;
  s.forceCurve[0] = 77;
  s.forceCurveCount = 40;
  s.workDistance = s.workTime = s.splitMinutes = s.splitSeconds = 3;
  s.strokesPerMinuteAverage = 21;
  s.power = s.strokesPerMinute = s.dragFactor = 5;
  s.distance = 11;
  s.time = 12;
  s.caloriesTotal = 13;
  s.caloriesPerHour = 14;
  monitor.strokeRateCount = monitor.strokeRateSum = 6;
  monitor.trainingData = TrainingData{1, 2, 3, 4, 5, 6, 7, 8, 9};
  monitor.previousPhase = StrokePhase::Dwell;
  monitor.phase = StrokePhase::Recovery;
  const MonotonicTime phaseTime = clock.monotonic() - std::chrono::seconds(3);
  monitor.lastPhaseTime = phaseTime;

  // A reply without any answer: every workout field keeps what initMonitor left.
  sdk.setDiscovery(kPm5Name, 1);
  sdk.expect(kWorkoutCommand, {});
  monitor.initMonitor(2, &handler);

  EXPECT_EQ(s.forceCurveCount, 0);
  EXPECT_EQ(s.workDistance, 0);
  EXPECT_EQ(s.workTime, 0);
  EXPECT_EQ(s.splitMinutes, 0);
  EXPECT_EQ(s.splitSeconds, 0);
  EXPECT_EQ(s.power, 0);
  EXPECT_EQ(s.strokesPerMinuteAverage, 0);
  EXPECT_EQ(s.strokesPerMinute, 0);
  EXPECT_EQ(s.dragFactor, 0);
  EXPECT_EQ(monitor.strokeRateCount, 0);
  EXPECT_EQ(monitor.strokeRateSum, 0);
  EXPECT_EQ(s.forceCurve[0], 77);
  EXPECT_EQ(s.distance, 11);
  EXPECT_EQ(s.time, 12);
  EXPECT_EQ(s.caloriesTotal, 13);
  EXPECT_EQ(s.caloriesPerHour, 14);

  const TrainingData& t = monitor.trainingData;
  EXPECT_EQ(t.workoutType, 0);
  EXPECT_EQ(t.duration, 0);
  EXPECT_EQ(t.distance, 0);
  EXPECT_EQ(t.workoutState, 0);
  EXPECT_EQ(t.workoutIntervalCount, 0);
  EXPECT_EQ(t.intervalType, 0);
  EXPECT_EQ(t.restTime, 7);
  EXPECT_EQ(t.endDistance, 0);
  EXPECT_EQ(t.endDuration, 0);

  EXPECT_EQ(monitor.previousPhase, StrokePhase::Dwell);
  EXPECT_EQ(monitor.phase, StrokePhase::Recovery);
  EXPECT_EQ(monitor.lastPhaseTime, phaseTime);
  EXPECT_EQ(monitor.lastTrainingTime, clock.monotonic());
  EXPECT_TRUE(monitor.initialised);
  EXPECT_EQ(monitor.unit, 2);
  EXPECT_TRUE(handler.events.empty()) << "nothing differs from the cleared record";
}

TEST_F(WorkoutData, InitMonitorReportsTheFirstWorkoutReading) {
  Workout w;
  w.type = 1;
  w.state = 1;
  w.intervalCount = 2;
  w.intervalType = 3;
  w.restTime = 0x0203;
  sdk.setDiscovery(kPm5Name, 1);
  sdk.expect(kWorkoutCommand, workoutReply(w));
  monitor.initMonitor(0, &handler);

  ASSERT_EQ(handler.events, Events{"training"});
  const TrainingData& t = handler.trainings[0];
  EXPECT_EQ(t.workoutType, 1);
  EXPECT_EQ(t.workoutState, 1);
  EXPECT_EQ(t.workoutIntervalCount, 2);
  EXPECT_EQ(t.intervalType, 3);
  EXPECT_EQ(t.restTime, 0x0203);
}

// --- Intervals ----------------------------------------------------------------------------

struct IntervalCase {
  std::uint32_t workoutState;
  long elapsedUs;
  bool reads;
};

void PrintTo(const IntervalCase& c, std::ostream* os) {
  *os << "state " << c.workoutState << " after " << c.elapsedUs << " us";
}

class WorkoutInterval : public MonitorFixture,
                        public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(WorkoutInterval, PollReadsTheWorkoutOnlyAfterItsInterval) {
  const IntervalCase& c = GetParam();
  Workout w;
  w.state = c.workoutState;
  initialise(w);
  clock.advance(boost::posix_time::microseconds(c.elapsedUs));
  expectStrokeCycle(1);
  if (c.reads) sdk.expect(kWorkoutCommand, workoutReply(w));
  monitor.poll();
  expectScriptDone();
  EXPECT_EQ(sdk.calls(SdkCall::Command).size(), c.reads ? 3u : 2u);
}

// Elapsed time is taken in whole milliseconds, truncated, and must exceed the interval.
INSTANTIATE_TEST_SUITE_P(
    Elapsed, WorkoutInterval,
    ::testing::Values(IntervalCase{1, 500000, false}, IntervalCase{1, 1000999, false},
                      IntervalCase{1, 1001000, true}, IntervalCase{0, 200999, false},
                      IntervalCase{0, 201000, true}, IntervalCase{3, 201000, true},
                      IntervalCase{12, 150000, false}, IntervalCase{12, 201000, true}),
    [](const auto& info) {
      return "State" + std::to_string(info.param.workoutState) + "After" +
             std::to_string(info.param.elapsedUs) + "us";
    });

TEST_F(WorkoutData, EachReadingRestartsTheInterval) {
  initialise();
  clock.advanceMs(201);
  expectStrokeCycle(1);
  sdk.expect(kWorkoutCommand, workoutReply({}));
  monitor.poll();
  clock.advanceMs(150);
  expectStrokeCycle(1);
  monitor.poll();
  expectScriptDone();
}

// The system clock set back an hour, then forward an hour: the intervals go by real time
// alone, so workout reads keep their pace and a phase's duration is neither negative nor an
// hour long.
TEST_F(WorkoutData, WallClockSetBackOrForwardMovesNoInterval) {
  initialise();
  for (const long stepHours : {-1L, 1L, 1L}) {
    clock.set(clock.now() + boost::posix_time::hours(stepHours));
    expectStrokeCycle(1);  // no read due: the wall clock's step is no time passing
    monitor.poll();
    clock.advanceMs(201);
    expectStrokeCycle(1);
    sdk.expect(kWorkoutCommand, workoutReply({}));
    monitor.poll();
  }
  expectScriptDone();

  handler.events.clear();
  expectStrokeCycle(2);
  monitor.poll();
  clock.set(clock.now() - boost::posix_time::hours(1));
  clock.advanceMs(150);
  expectStrokeCycle(4);
  expectStrokeEnd(sdk, strokeValuesReply({}));
  monitor.poll();
  clock.set(clock.now() + boost::posix_time::hours(2));
  clock.advanceMs(60);
  expectStrokeCycle(2);
  sdk.expect(kWorkoutCommand, workoutReply({}));
  monitor.poll();
  expectScriptDone();
  EXPECT_EQ(handler.events,
            (Events{"phase Drive 0", "stroke", "phase Recovery 150", "phase Drive 60"}));
}

TEST_F(WorkoutData, FailedWorkoutReadingHasAlreadyRestartedTheInterval) {
  initialise();
  clock.advanceMs(300);
  expectStrokeCycle(1);
  sdk.expect(kWorkoutCommand, {}, -2);
  try {
    monitor.poll();
    FAIL() << "expected the workout error";
  } catch (const PM3Exception& e) {
    EXPECT_EQ(e.message,
              "PM error -2, scripted error -2, TrainingDataUpdate tkcmdsetCSAFE_command");
  }
  EXPECT_EQ(monitor.lastTrainingTime, clock.monotonic());
}

// --- Change reports -----------------------------------------------------------------------

TEST_F(WorkoutData, UnchangedReadingReportsNothingAndEachChangedFieldReports) {
  Workout w;
  w.type = 1;
  w.state = 3;
  initialise(w);
  auto reading = [this](const Workout& next) {
    clock.advanceMs(201);
    expectStrokeCycle(9);  // keeps the phase
    sdk.expect(kWorkoutCommand, workoutReply(next));
    monitor.poll();
  };
  reading(w);
  EXPECT_TRUE(handler.events.empty());

  for (std::uint32_t Workout::*field : {&Workout::type, &Workout::state, &Workout::intervalCount,
                                        &Workout::intervalType, &Workout::restTime}) {
    handler.clear();
    w.*field += 1;
    reading(w);
    EXPECT_EQ(handler.events, Events{"training"});
  }
}

struct WorkValuesCase {
  const char* name;
  StrokePhase phase;
  std::uint32_t standardSeconds;
  std::uint32_t horizontal;
  bool taken;
};

void PrintTo(const WorkValuesCase& c, std::ostream* os) {
  *os << c.name;
}

class MonitorWorkValues : public MonitorFixture,
                          public ::testing::WithParamInterface<WorkValuesCase> {};

TEST_P(MonitorWorkValues, StandForTheWorkoutOnlyAtTheCatchWhileStandardValuesAreZero) {
  const WorkValuesCase& c = GetParam();
  initialise();
  monitor.phase = c.phase;
  Workout w;
  w.pmTimeRaw = 1250;  // 12 s, then 50 hundredths
  w.pmTimeFraction = 50;
  w.pmDistanceRaw = 0;  // 0 m, then 5 tenths
  w.pmDistanceFraction = 5;
  w.seconds = c.standardSeconds;
  w.horizontal = c.horizontal;
  clock.advanceMs(201);
  sdk.expect(kStrokeStateCommand, strokeStateReply(9));  // keeps the phase
  expectForcePlot({});
  sdk.expect(kWorkoutCommand, workoutReply(w));
  monitor.poll();

  // Halves round away from zero: 12.5 s gives 13, 0.5 m gives 1.
  EXPECT_EQ(monitor.trainingData.duration, c.taken ? 13 : 0);
  EXPECT_EQ(monitor.trainingData.distance, c.taken ? 1 : 0);
  EXPECT_EQ(handler.events, c.taken ? Events{"training"} : Events{});
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, MonitorWorkValues,
    ::testing::Values(WorkValuesCase{"CatchWithZeros", StrokePhase::Catch, 0, 0, true},
                      WorkValuesCase{"CatchWithStandardTime", StrokePhase::Catch, 1, 0, false},
                      WorkValuesCase{"CatchWithHorizontalDistance", StrokePhase::Catch, 0, 1,
                                     false},
                      WorkValuesCase{"Drive", StrokePhase::Drive, 0, 0, false},
                      WorkValuesCase{"Idle", StrokePhase::Idle, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkoutData, RoundingIsToNearestWithHalvesAwayFromZero) {
  initialise();
  monitor.phase = StrokePhase::Catch;
  struct Case {
    std::uint32_t raw, fraction;
    std::uint16_t rounded;
  };
  for (const Case& c : {Case{1249, 49, 12}, Case{1250, 50, 13}, Case{1251, 51, 13}, Case{0, 49, 0},
                        Case{100 * 65535, 99, 0}}) {
    Workout w;
    w.pmTimeRaw = c.raw;
    w.pmTimeFraction = c.fraction;
    clock.advanceMs(201);
    expectStrokeCycle(1);
    sdk.expect(kWorkoutCommand, workoutReply(w));
    monitor.poll();
    EXPECT_EQ(monitor.trainingData.duration, c.rounded) << c.raw << " + " << c.fraction;
  }
}

// --- End of a workout ---------------------------------------------------------------------

struct LatchCase {
  const char* name;
  std::uint32_t type;
  std::uint32_t pmTimeRaw, pmTimeFraction;          // W
  std::uint32_t pmDistanceRaw, pmDistanceFraction;  // D
  bool latches;        // the end values are taken and hold while the state stays 12
  bool reportsStroke;  // each reading that finds the latch open reports the stroke
  double endDuration, endDistance;
  double workTime;
  std::uint16_t time;
  double workDistance;
  std::uint16_t distance;
};

void PrintTo(const LatchCase& c, std::ostream* os) {
  *os << c.name;
}

class EndOfWorkout : public MonitorFixture, public ::testing::WithParamInterface<LatchCase> {
 protected:
  void reading(const Workout& w) {
    clock.advanceMs(201);
    expectStrokeCycle(9);
    sdk.expect(kWorkoutCommand, workoutReply(w));
    monitor.poll();
  }
};

TEST_P(EndOfWorkout, LatchesInStateTwelveAndReleasesOutsideIt) {
  const LatchCase& c = GetParam();
  // The workout so far: 1800 s and 5000 m, taken at the catch.
  Workout rowing;
  rowing.type = c.type;
  rowing.state = 3;
  rowing.pmTimeRaw = 180000;
  rowing.pmDistanceRaw = 50000;
  initialise();
  monitor.phase = StrokePhase::Catch;
  reading(rowing);
  ASSERT_EQ(monitor.trainingData.duration, 1800);
  ASSERT_EQ(monitor.trainingData.distance, 5000);

  // Finished, read away from the catch so that duration and distance stand.
  monitor.phase = StrokePhase::Recovery;
  monitor.strokeData.workTime = 1.5;
  monitor.strokeData.time = 2;
  monitor.strokeData.workDistance = 3.5;
  monitor.strokeData.distance = 4;
  Workout finished = rowing;
  finished.state = 12;
  finished.pmTimeRaw = c.pmTimeRaw;
  finished.pmTimeFraction = c.pmTimeFraction;
  finished.pmDistanceRaw = c.pmDistanceRaw;
  finished.pmDistanceFraction = c.pmDistanceFraction;
  const Events finishedEvents = c.reportsStroke ? Events{"stroke", "training"} : Events{"training"};

  handler.clear();
  reading(finished);
  EXPECT_EQ(handler.events, finishedEvents);
  const TrainingData& t = monitor.trainingData;
  EXPECT_DOUBLE_EQ(t.endDuration, c.endDuration);
  EXPECT_DOUBLE_EQ(t.endDistance, c.endDistance);
  const StrokeData& s = monitor.strokeData;
  EXPECT_DOUBLE_EQ(s.workTime, c.workTime);
  EXPECT_EQ(s.time, c.time);
  EXPECT_DOUBLE_EQ(s.workDistance, c.workDistance);
  EXPECT_EQ(s.distance, c.distance);
  if (c.reportsStroke) {
    EXPECT_DOUBLE_EQ(handler.strokes.at(0).workTime, c.workTime);
    EXPECT_EQ(handler.trainings.at(0).endDuration, c.endDuration);
  }

  // Still finished: a taken latch holds silently, an open one reports again.
  handler.clear();
  reading(finished);
  EXPECT_EQ(handler.events, c.latches ? Events{} : finishedEvents);
  EXPECT_DOUBLE_EQ(t.endDuration, c.endDuration);

  // The next workout: the end values are cleared with one report.
  handler.clear();
  reading(rowing);
  EXPECT_EQ(handler.events, Events{"training"});
  EXPECT_EQ(t.endDuration, 0);
  EXPECT_EQ(t.endDistance, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfWorkout,
    ::testing::Values(
        // W 1810.5 s and D 5020.6 m: the distance's values override the time's.
        LatchCase{"DistanceOverridesTime", 2, 181000, 50, 50200, 6, true, true, 1800, 5020.6, 0,
                  1800, 5020.6, 5020},
        LatchCase{"DistanceOnly", 3, 0, 0, 50200, 6, true, true, 1800, 5020.6, 0, 1800, 5020.6,
                  5020},
        LatchCase{"TimeOnly", 4, 181000, 50, 0, 0, true, true, 1810.5, 5000, 1810.5, 1810, 0, 5000},
        // No work values: nothing to latch, the stroke (as it stands) is reported each time.
        LatchCase{"NoWorkValues", 5, 0, 0, 0, 0, false, true, 0, 0, 1.5, 2, 3.5, 4},
        LatchCase{"TypeZero", 0, 181000, 50, 50200, 6, false, false, 0, 0, 1.5, 2, 3.5, 4},
        LatchCase{"TypeOne", 1, 181000, 50, 50200, 6, false, false, 0, 0, 1.5, 2, 3.5, 4},
        LatchCase{"TypeSix", 6, 181000, 50, 50200, 6, false, false, 0, 0, 1.5, 2, 3.5, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::test
