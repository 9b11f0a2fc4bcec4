// Stroke sampling: the phase from the stroke state, the force plot drained into the curve,
// phase durations, the curve cut at the end of the drive, and the stroke's values.
#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/pm3_exception.h"
#include "tests/support/monitor_fixture.h"

namespace kelvane::test {
namespace {

class StrokeSampling : public MonitorFixture {};

using Events = std::vector<std::string>;

// --- Phase --------------------------------------------------------------------------------

struct PhaseCase {
  const char* name;
  Elements strokeStateReply;
  StrokePhase expected;
  Events events;  // reported by the first poll of a new monitor
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
  *os << c.name;
}

class StrokePhaseMapping : public MonitorFixture,
                           public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(StrokePhaseMapping, NewMonitorReportsItsFirstChangeFromIdle) {
  const PhaseCase& c = GetParam();
  initialise();
  sdk.expect(kStrokeStateCommand, c.strokeStateReply);
  expectForcePlot({});
  if (c.expected == StrokePhase::Recovery) expectStrokeEnd(sdk, strokeValuesReply({}));

  monitor.poll();

  EXPECT_EQ(monitor.previousPhase, StrokePhase::Idle);
  EXPECT_EQ(monitor.phase, c.expected);
  EXPECT_EQ(handler.events, c.events);
  expectScriptDone();
}

INSTANTIATE_TEST_SUITE_P(
    States, StrokePhaseMapping,
    ::testing::Values(
        PhaseCase{"State0", strokeStateReply(0), StrokePhase::Catch, {"phase Catch 0"}},
        PhaseCase{"State1", strokeStateReply(1), StrokePhase::Catch, {"phase Catch 0"}},
        PhaseCase{"State2", strokeStateReply(2), StrokePhase::Drive, {"phase Drive 0"}},
        PhaseCase{"State3", strokeStateReply(3), StrokePhase::Dwell, {"phase Dwell 0"}},
        PhaseCase{
            "State4", strokeStateReply(4), StrokePhase::Recovery, {"stroke", "phase Recovery 0"}},
        PhaseCase{"State5", strokeStateReply(5), StrokePhase::Idle, {}},
        PhaseCase{"State255", strokeStateReply(255), StrokePhase::Idle, {}},
        PhaseCase{"Missing0xBF", wrappedReply({{0xBE, {2}}}), StrokePhase::Idle, {}},
        PhaseCase{
            "UnwrappedReply", plainReply({{0xBF, {2}}}), StrokePhase::Drive, {"phase Drive 0"}},
        PhaseCase{"CountNotExamined",
                  Elements{0x1A, 3, 0xBF, 9, 3},
                  StrokePhase::Dwell,
                  {"phase Dwell 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StrokeSampling, UnknownStateKeepsThePhaseOfARunningMonitor) {
  initialise();
  expectStrokeCycle(3);
  monitor.poll();
  handler.clear();
  expectStrokeCycle(7);
  monitor.poll();
  EXPECT_EQ(monitor.phase, StrokePhase::Dwell);
  EXPECT_TRUE(handler.events.empty());
}

TEST_F(StrokeSampling, UnchangedStateReportsNoPhaseButStillDrainsThePlot) {
  initialise();
  expectStrokeCycle(2);
  monitor.poll();
  handler.clear();
  expectStrokeCycle(2, {Points{100, 200}});
  monitor.poll();
  EXPECT_EQ(handler.events, Events{"live 0-2"});
  expectScriptDone();
}

// --- Durations ----------------------------------------------------------------------------

TEST_F(StrokeSampling, OnlyDriveAndRecoveryAreTimedEachFromTheOthersEntry) {
  initialise();
  struct Step {
    long advanceUs;
    std::uint32_t state;
  };
  // The first timed entry of the monitor's life reports 0; durations truncate to whole ms.
  const Step steps[] = {{0, 1},       {100000, 2}, {700000, 3}, {300999, 4},
                        {1200000, 1}, {300000, 2}, {5000, 2},   {999, 4}};
  long sinceWorkoutUs = 0;
  for (const Step& s : steps) {
    clock.advance(boost::posix_time::microseconds(s.advanceUs));
    sinceWorkoutUs += s.advanceUs;
    expectStrokeCycle(s.state);
    if (s.state == 4) expectStrokeEnd(sdk, strokeValuesReply({}));
    if (sinceWorkoutUs > 200000) {  // an unchanged workout reading reports nothing
      sdk.expect(kWorkoutCommand, workoutReply({}));
      sinceWorkoutUs = 0;
    }
    monitor.poll();
  }
  expectScriptDone();
  EXPECT_EQ(handler.events, (Events{"phase Catch 0", "phase Drive 0", "phase Dwell 0", "stroke",
                                    "phase Recovery 1000", "phase Catch 0", "phase Drive 1500",
                                    "stroke", "phase Recovery 5"}));
}

// --- Force plot ---------------------------------------------------------------------------

TEST_F(StrokeSampling, ForcePlotIsDrainedWithOneLiveReportPerNonEmptyReply) {
  initialise();
  Points all(45);
  std::iota(all.begin(), all.end(), 300);
  const auto batches = inBatches(all, 16);  // 16, 16, 13 points
  expectStrokeCycle(2, batches);
  monitor.poll();

  EXPECT_EQ(handler.events, (Events{"live 0-16", "live 16-32", "live 32-45", "phase Drive 0"}));
  ASSERT_EQ(handler.livePoints.size(), 3u);
  EXPECT_EQ(handler.livePoints[0], batches[0]);
  EXPECT_EQ(handler.livePoints[2], batches[2]);
  EXPECT_EQ(curve(), all);
  for (PM3Monitor* reported : handler.monitors) EXPECT_EQ(reported, &monitor);
  expectScriptDone();
}

TEST_F(StrokeSampling, AShortPlotReplyEndsThePassAndTheStrokeStateIsReadInTheNext) {
  // A monitor that produces a point between any two frames (faster than frames go): every
  // reply carries one point, none is ever empty. Each poll takes one reply and moves on, so
  // the stroke state is read in every pass and the drive's end is seen when it comes.
  initialise();
  const std::uint32_t states[] = {2, 2, 3, 4};
  std::uint16_t point = 100;
  for (std::uint32_t state : states) {
    sdk.expect(kStrokeStateCommand, strokeStateReply(state));
    sdk.expect(kForcePlotCommand, forcePlotReply({point++}));
    if (state == 4) expectStrokeEnd(sdk, strokeValuesReply({}));
    monitor.poll();
  }
  expectScriptDone();
  EXPECT_EQ(handler.events, (Events{"live 0-1", "phase Drive 0", "live 1-2", "live 2-3",
                                    "phase Dwell 0", "live 3-4", "stroke", "phase Recovery 0"}));
}

TEST_F(StrokeSampling, PointsAreLittleEndianAndAnOddCountTakesTheNextElementAsHighByte) {
  initialise();
  sdk.expect(kStrokeStateCommand, strokeStateReply(2));
  // Three plot bytes: 0x0201, then 0x03 with its high byte from element 8, after the plot.
  sdk.expect(kForcePlotCommand, Elements{0x1A, 6, 0x6B, 4, 3, 0x01, 0x02, 0x03, 0x04, 0xEE});
  monitor.poll();
  EXPECT_EQ(curve(), (Points{0x0201, 0x0403}));
  EXPECT_EQ(handler.events, (Events{"live 0-2", "phase Drive 0"}));
}

TEST_F(StrokeSampling, CurveHolds511PointsAndThe512thRaisesOverflow) {
  initialise();
  Points full(511);
  std::iota(full.begin(), full.end(), 1);
  expectStrokeCycle(2, inBatches(full));
  ASSERT_NO_THROW(monitor.poll());
  EXPECT_EQ(monitor.strokeData.forceCurveCount, 511);
  handler.clear();

  expectStrokeCycle(2, {Points{7, 8}});
  try {
    monitor.poll();
    FAIL() << "expected the overflow";
  } catch (const PM3Exception& e) {
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.message, "PM error 2, Plot point buffer overflow");
  }
  EXPECT_EQ(monitor.strokeData.forceCurveCount, 512);
  EXPECT_EQ(monitor.strokeData.forceCurve[511], 7);
  EXPECT_TRUE(handler.events.empty()) << "the failing batch is not reported";
}

// Regression: a caller that polls on after an overflow must not have points written past
// the curve's end.
TEST_F(StrokeSampling, PollingAFullCurveRaisesOverflowAgainWithoutStoring) {
  initialise();
  monitor.strokeData.forceCurveCount = kForceCurveCapacity;
  expectStrokeCycle(2, {Points{7, 8}});
  EXPECT_THROW(monitor.poll(), PM3Exception);
  EXPECT_EQ(monitor.strokeData.forceCurveCount, kForceCurveCapacity);
}

TEST_F(StrokeSampling, PlotByteCountAbove58IsTakenAs58) {
  initialise();
  Elements reply = {0x1A, 62, 0x6B, 60, 200};                 // 200 plot bytes claimed
  for (std::uint32_t i = 0; i < 59; ++i) reply.push_back(i);  // elements 5 .. 63
  sdk.expect(kStrokeStateCommand, strokeStateReply(2));
  sdk.expect(kForcePlotCommand, reply);
  expectForcePlot({});
  monitor.poll();
  ASSERT_EQ(monitor.strokeData.forceCurveCount, 29);
  EXPECT_EQ(monitor.strokeData.forceCurve[28], 56 | 57 << 8);
}

TEST_F(StrokeSampling, ForcePlotErrorAfterAPhaseChangeReportsNoPhase) {
  initialise();
  sdk.expect(kStrokeStateCommand, strokeStateReply(2));
  sdk.expect(kForcePlotCommand, forcePlotReply({}), -4);
  EXPECT_THROW(monitor.poll(), PM3Exception);
  EXPECT_EQ(monitor.phase, StrokePhase::Drive);
  EXPECT_TRUE(handler.events.empty());
}

// --- End of the drive ---------------------------------------------------------------------

struct CutCase {
  const char* name;
  Points curve;
  Points reported;
  Points next;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class CurveCut : public MonitorFixture, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CurveCut, StrokeIsReportedCutAndTheTailStartsTheNextCurve) {
  const CutCase& c = GetParam();
  initialise();
  runStroke(c.curve);
  ASSERT_EQ(handler.strokes.size(), 1u);
  const StrokeData& stroke = handler.strokes[0];
  EXPECT_EQ(Points(stroke.forceCurve, stroke.forceCurve + stroke.forceCurveCount), c.reported);
  EXPECT_EQ(curve(), c.next);
  expectScriptDone();
}

INSTANTIATE_TEST_SUITE_P(
    Curves, CurveCut,
    ::testing::Values(
        // Low point after a higher one in the upper half: cut after it, the rest minus the
        // newest point carried over behind the low point.
        CutCase{
            "CutInUpperHalf", {10, 50, 80, 60, 12, 20, 30, 40}, {10, 50, 80, 60, 12}, {12, 20, 30}},
        CutCase{"TopmostCutWins", {50, 10, 60, 10, 30, 40}, {50, 10, 60, 10}, {10, 30}},
        CutCase{"Below15Cuts", {70, 60, 14, 20}, {70, 60, 14}, {14}},
        CutCase{"Exactly15DoesNotCut", {70, 60, 15, 20}, {70, 60, 15, 20}, {}},
        // The last point low after a higher one: the curve stays whole, the next starts empty.
        CutCase{"LowLastPointIsNoCut",
                {10, 50, 80, 60, 12, 9, 20, 5},
                {10, 50, 80, 60, 12, 9, 20, 5},
                {}},
        CutCase{"NoLowPoint", {10, 50, 80, 60, 40}, {10, 50, 80, 60, 40}, {}},
        CutCase{
            "LowPointInLowerHalfIgnored", {30, 10, 40, 50, 60, 70}, {30, 10, 40, 50, 60, 70}, {}},
        CutCase{"EqualLowPointsAreNoCut", {40, 60, 12, 12, 30}, {40, 60, 12, 12, 30}, {}},
        CutCase{"SinglePoint", {8}, {8}, {}}, CutCase{"Empty", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StrokeSampling, StrokeValuesAreReadAndReportedBeforeTheRecoveryPhase) {
  initialise();
  runStroke({20, 40, 30, 10});

  EXPECT_EQ(handler.events, (Events{"live 0-4", "phase Drive 0", "stroke", "phase Recovery 0"}));
  ASSERT_EQ(handler.strokes.size(), 1u);
  const StrokeData& s = handler.strokes[0];
  EXPECT_EQ(s.dragFactor, 120);
  EXPECT_DOUBLE_EQ(s.workDistance, 123.5);
  EXPECT_DOUBLE_EQ(s.workTime, 65.25);
  EXPECT_DOUBLE_EQ(s.splitMinutes, 2);
  EXPECT_DOUBLE_EQ(s.splitSeconds, 0);
  EXPECT_EQ(s.caloriesPerHour, 997);
  EXPECT_EQ(s.power, 180);
  EXPECT_EQ(s.strokesPerMinute, 24);
  EXPECT_DOUBLE_EQ(s.strokesPerMinuteAverage, 24);
  EXPECT_EQ(s.time, 65);
  EXPECT_EQ(s.distance, 123);
  EXPECT_EQ(s.caloriesTotal, 9);
}

struct PaceCase {
  std::uint32_t pace;
  double splitMinutes;
  double splitSeconds;
  std::uint16_t caloriesPerHour;
};

void PrintTo(const PaceCase& c, std::ostream* os) {
  *os << "pace " << c.pace;
}

class PaceConversion : public MonitorFixture, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(PaceConversion, GivesSplitAndCaloriesPerHour) {
  const PaceCase& c = GetParam();
  initialise();
  StrokeValues values;
  values.pace = c.pace;
  runStroke({}, values);
  EXPECT_DOUBLE_EQ(monitor.strokeData.splitMinutes, c.splitMinutes);
  EXPECT_DOUBLE_EQ(monitor.strokeData.splitSeconds, c.splitSeconds);
  EXPECT_EQ(monitor.strokeData.caloriesPerHour, c.caloriesPerHour);
}

INSTANTIATE_TEST_SUITE_P(Paces, PaceConversion,
                         ::testing::Values(PaceCase{240, 2, 0, 997}, PaceCase{251, 2, 5.5, 909},
                                           PaceCase{0, 0, 0, 0}, PaceCase{121, 1, 0.5, 5740},
                                           // 2.8e9 * 3.4416 + 300 keeps its low 16 bits
                                           PaceCase{1, 0, 0.5, 9636480300ull % 65536}));

TEST_F(StrokeSampling, StrokeRateZeroChangesNeitherRateNorAverage) {
  initialise();
  for (std::uint32_t rate : {20u, 0u, 31u}) {
    StrokeValues values;
    values.rate = rate;
    runStroke({}, values);
    if (rate == 0) {
      EXPECT_EQ(monitor.strokeData.strokesPerMinute, 20);
      EXPECT_DOUBLE_EQ(monitor.strokeData.strokesPerMinuteAverage, 20);
    }
  }
  EXPECT_EQ(monitor.strokeData.strokesPerMinute, 31);
  EXPECT_DOUBLE_EQ(monitor.strokeData.strokesPerMinuteAverage, 25.5);
  EXPECT_EQ(monitor.strokeRateCount, 2);
  EXPECT_EQ(monitor.strokeRateSum, 51);
}

TEST_F(StrokeSampling, PmWorkTimeWithAnotherCountIsSkippedAndTheRestStillRead) {
  initialise();
  runStroke({});
  ASSERT_DOUBLE_EQ(monitor.strokeData.workTime, 65.25);

  expectStrokeCycle(2);
  monitor.poll();
  expectStrokeCycle(4);
  expectStrokeEnd(sdk, wrappedReply({{0xC1, {99}}, {0xA3, pmWork(50, 0)}, {0xA0, {1, 2, 3, 4}}},
                                    {{0xA6, le16(251)}, {0xB4, le16(222)}}));
  monitor.poll();

  EXPECT_DOUBLE_EQ(monitor.strokeData.workTime, 65.25);
  EXPECT_EQ(monitor.strokeData.dragFactor, 99);
  EXPECT_DOUBLE_EQ(monitor.strokeData.workDistance, 5);
  EXPECT_EQ(monitor.strokeData.caloriesPerHour, 909);
  EXPECT_EQ(monitor.strokeData.power, 222);
}

TEST_F(StrokeSampling, WholeMetresSecondsAndStandardTimeWrapAt16Bits) {
  initialise();
  StrokeValues values;
  values.pmDistanceRaw = 10 * (65536 + 100);  // 65636 whole metres
  values.pmDistanceFraction = 7;
  values.pmTimeRaw = 100 * (65536 + 20);  // 65556 whole seconds
  values.pmTimeFraction = 30;
  values.hours = 20;  // 72005 seconds
  values.minutes = 0;
  values.seconds = 5;
  runStroke({}, values);
  EXPECT_DOUBLE_EQ(monitor.strokeData.workDistance, 100.7);
  EXPECT_DOUBLE_EQ(monitor.strokeData.workTime, 20.3);
  EXPECT_EQ(monitor.strokeData.time, 72005 - 65536);
}

TEST_F(StrokeSampling, StrokeValuesErrorLeavesTheCurveCutButUnreportedAndTheTailUnmoved) {
  initialise();
  expectStrokeCycle(2, {Points{10, 50, 80, 60, 12, 20, 30, 40}});
  monitor.poll();
  handler.clear();
  expectStrokeCycle(4);
  sdk.expect(kStrokeValuesCommand, {}, -9);
  EXPECT_THROW(monitor.poll(), PM3Exception);
  EXPECT_EQ(curve(), (Points{10, 50, 80, 60, 12}));
  EXPECT_TRUE(handler.events.empty());
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

// The statistics' units converted as the monitor's definition gives them, the heart rate's
// "none" answers, and an answer that is missing or too short: named rows of one table.
TEST_F(StrokeSampling, StrokeStatisticsAndHeartRateAreReadInTheirUnits) {
  const auto withHeartRate = [](std::uint32_t bpm) {
    StrokeStats stats;
    stats.heartRate = bpm;
    return strokeStatisticsReply(stats);
  };
  struct Case {
    const char* name;
    Elements reply;
    std::uint8_t heartRate;
    bool statistics;
  } cases[] = {
      {"a strap and statistics", strokeStatisticsReply({}), 150, true},
      {"no strap: 0", withHeartRate(0), 0, true},
      {"no strap: 255", withHeartRate(255), 0, true},
      {"nothing beyond the status", {}, 0, false},
      {"a short statistics answer", wrappedReply({{0x6E, {1, 2, 3}}}, {{0xB0, {71}}}), 71, false},
  };
  initialise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    monitor.strokeData.statistics.read = true;  // from an earlier stroke: must not linger
    monitor.strokeData.heartRate = 99;
    expectStrokeCycle(2, {Points{5, 40, 90, 60, 10}});
    monitor.poll();
    expectStrokeCycle(4);
    sdk.expect(kStrokeValuesCommand, strokeValuesReply({}));
    sdk.expect(kStrokeStatisticsCommand, c.reply);
    monitor.poll();
    expectScriptDone();
    const StrokeData& s = monitor.strokeData;
    EXPECT_EQ(s.heartRate, c.heartRate);
    EXPECT_EQ(s.statistics.read, c.statistics);
    if (c.statistics) {
      EXPECT_DOUBLE_EQ(s.statistics.driveLength, 1.45);        // 145 cm
      EXPECT_EQ(s.statistics.driveTime, 800);                  // 80 hundredths
      EXPECT_NEAR(s.statistics.peakForce, 889.644, 0.001);     // 200.0 lbf
      EXPECT_NEAR(s.statistics.averageForce, 489.304, 0.001);  // 110.0 lbf
      EXPECT_DOUBLE_EQ(s.statistics.work, 710);                // 7100 tenths of a joule
    }
    // The curve 5, 40, 90, 60, 10 peaks at its middle point.
    EXPECT_DOUBLE_EQ(s.peakPosition, 0.5);
    const auto& stroke = handler.strokes.back();
    EXPECT_EQ(stroke.heartRate, c.heartRate) << "the report carries them";
  }
}

}  // namespace
}  // namespace kelvane::test
