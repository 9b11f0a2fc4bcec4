// The simulated ergometer read by the monitor layer's real code (PM3Monitor initSdk,
// initMonitor, poll) on a moved clock, polled every 80 ms as the data thread does: what a
// client's messages are made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"
#include "monitor/pm3_monitor_handler.h"
#include "sdk/sim/sim_error_codes.h"
#include "tests/support/sim_test_rig.h"

namespace kelvane::test {
namespace {

// Records every report of one monitor.
class Recorder : public PM3MonitorHandler {
 public:
  struct PhaseReport {
    StrokePhase phase;
    std::int32_t durationMs;
  };

  void onLiveForce(PM3Monitor*, const std::uint16_t*, std::uint16_t fromIndex,
                   std::uint16_t toCount) override {
    livePoints += toCount - fromIndex;
  }
  void onStrokePhase(PM3Monitor*, StrokePhase phase, std::int32_t durationMs) override {
    phases.push_back({phase, durationMs});
  }
  void onStrokeData(PM3Monitor* monitor, StrokeData* data) override {
    strokes.push_back(*data);
    strokeWorkoutStates.push_back(monitor->trainingData.workoutState);
  }
  void onTrainingData(PM3Monitor*, TrainingData* data) override { trainings.push_back(*data); }

  long livePoints = 0;
  std::vector<PhaseReport> phases;
  std::vector<StrokeData> strokes;
  std::vector<std::uint16_t> strokeWorkoutStates;  // the workout state when each came
  std::vector<TrainingData> trainings;
};

// A monitor on a simulated ergometer, polled every 80 ms on a ManualClock.
class MonitorRig {
 public:
  explicit MonitorRig(const std::string& scenarioSpec) : sim_(scenarioSpec) {}

  void start() {
    monitor.initSdk();
    monitor.initMonitor(0, &recorder);
  }
  void pollFor(long ms) {
    for (long t = 0; t < ms; t += 80) pollOnce();
  }
  // Polls until done() holds, for at most ms; returns whether it came.
  bool pollUntil(const std::function<bool()>& done, long ms) {
    for (long t = 0; t < ms; t += 80) {
      pollOnce();
      if (done()) return true;
    }
    return false;
  }
  void pollOnce() {
    monitor.poll();
    sim_.advanceMs(80);
  }
  SimRig& sim() { return sim_; }

  PM3Monitor monitor;
  Recorder recorder;

 private:
  SimRig sim_;
};

double mean(const StrokeData& s, int from, int to) {
  return std::accumulate(s.forceCurve + from, s.forceCurve + to, 0.0) / (to - from);
}

double splitSeconds(const StrokeData& s) {
  return s.splitMinutes * 60 + s.splitSeconds;
}

TEST(SimWithMonitor, EveryStrokeReportsItsPhasesInOrder) {
  for (const char* scenarioSpec :
       {"start=0,rate=24,seed=1", "start=0,rate=50,seed=2", "start=0,rate=10,seed=3"}) {
    MonitorRig rig(scenarioSpec);
    rig.start();
    rig.pollFor(90000);
    const auto& phases = rig.recorder.phases;
    ASSERT_GT(phases.size(), 4u * 14) << scenarioSpec;
    const StrokePhase cycle[] = {StrokePhase::Catch, StrokePhase::Drive, StrokePhase::Dwell,
                                 StrokePhase::Recovery};
    for (std::size_t i = 0; i < phases.size(); ++i) {
      ASSERT_EQ(phases[i].phase, cycle[i % 4]) << scenarioSpec << " report " << i;
    }
    // Drive and Recovery are timed: together one stroke cycle.
    const double rate =
        std::stod(std::string(scenarioSpec).substr(std::string(scenarioSpec).find("rate=") + 5));
    const double cycleMs = 60000 / rate;
    for (std::size_t i = 5; i + 2 < phases.size(); i += 4) {
      ASSERT_EQ(phases[i].phase, StrokePhase::Drive);
      EXPECT_NEAR(phases[i].durationMs + phases[i + 2].durationMs, cycleMs, cycleMs * 0.05 + 80)
          << scenarioSpec << " stroke at report " << i;
    }
  }
}

TEST(SimWithMonitor, EachStrokeCarriesAForceCurveThatRisesAndFallsToBelow15) {
  MonitorRig rig("start=0,pace=2:00");
  rig.start();
  rig.pollFor(60000);
  const auto& strokes = rig.recorder.strokes;
  ASSERT_GT(strokes.size(), 20u);
  long reported = 0;
  for (const auto& s : strokes) {
    const int n = s.forceCurveCount;
    reported += n;
    ASSERT_GE(n, 60);
    ASSERT_LE(n, 90);
    EXPECT_LT(s.forceCurve[0], 15);
    EXPECT_LT(s.forceCurve[n - 1], 15);
    EXPECT_LT(mean(s, 0, n / 4), mean(s, n / 4, n / 2));
    EXPECT_GT(mean(s, n / 2, 3 * n / 4), mean(s, 3 * n / 4, n));
    const auto peak = *std::max_element(s.forceCurve, s.forceCurve + n);
    EXPECT_GE(peak, 140);
    EXPECT_LE(peak, 260);
  }
  // Nothing is cut off: every live point ends up in a reported curve (the last stroke's
  // points may still be arriving).
  EXPECT_LE(rig.recorder.livePoints - reported, 90);
}

TEST(SimWithMonitor, StrokeValuesAgreeWithThePaceAndThePowerFormula) {
  for (const char* pace : {"1:50", "2:05", "2:30"}) {
    MonitorRig rig(std::string("start=0,rate=26,pace=") + pace);
    const double paceSeconds = std::stoi(pace) * 60 + std::stoi(std::string(pace).substr(2));
    rig.start();
    rig.pollFor(180000);
    const auto& s = rig.recorder.strokes.back();
    EXPECT_NEAR(s.workTime / s.workDistance * 500, paceSeconds, paceSeconds * 0.01) << pace;
    EXPECT_NEAR(splitSeconds(s), paceSeconds, paceSeconds * 0.01) << pace;
    const double watts = 2.80 / std::pow(splitSeconds(s) / 500, 3);
    EXPECT_NEAR(s.power, watts, watts * 0.01) << pace;
    EXPECT_NEAR(s.caloriesPerHour, 4 * 0.8604 * s.power + 300, (4 * 0.8604 * s.power + 300) * 0.01);
    EXPECT_NEAR(s.caloriesTotal, s.caloriesPerHour * s.workTime / 3600,
                s.caloriesPerHour * s.workTime / 3600 * 0.02 + 1);
    EXPECT_NEAR(s.strokesPerMinute, 26, 1);
    EXPECT_NEAR(s.strokesPerMinuteAverage, 26, 0.5);
    EXPECT_EQ(s.dragFactor, 120);
    EXPECT_EQ(s.distance, 0);  // the standard values read 0 by default
    EXPECT_EQ(s.time, 0);

    // The workout's duration and distance are taken in the catch; they keep to the pace.
    const auto& t = rig.monitor.trainingData;
    EXPECT_EQ(t.workoutState, 1);
    EXPECT_EQ(t.workoutType, 1);
    EXPECT_GT(t.duration, 170);
    EXPECT_NEAR(static_cast<double>(t.duration) / t.distance * 500, paceSeconds, paceSeconds * 0.01)
        << pace;
  }
}

// At the end of a fixed workout the monitor layer turns the held totals into end values:
// endDuration the rounded duration and endDistance the work distance.
void expectEndValues(const std::string& scenarioSpec, double endDistance, double distanceTolerance,
                     double endDuration, double durationTolerance) {
  MonitorRig rig(scenarioSpec + ",start=0,rest=3");
  rig.start();
  const auto& t = rig.monitor.trainingData;
  ASSERT_TRUE(rig.pollUntil([&] { return t.workoutState == 12; }, 120000)) << scenarioSpec;
  const auto held = rig.sim().training();
  const double workSeconds = held.pmWorkValue(0xA0, 100);
  const double workMetres = held.pmWorkValue(0xA3, 10);

  EXPECT_EQ(t.endDistance, workMetres) << scenarioSpec;
  EXPECT_NEAR(t.endDistance, endDistance, distanceTolerance) << scenarioSpec;
  EXPECT_EQ(t.endDuration, std::round(workSeconds)) << scenarioSpec;
  EXPECT_EQ(t.endDuration, t.duration) << scenarioSpec;
  EXPECT_NEAR(t.endDuration, endDuration, durationTolerance) << scenarioSpec;
  EXPECT_EQ(t.distance, std::round(workMetres)) << scenarioSpec;
  // The end is also reported as a stroke, with the totals.
  ASSERT_FALSE(rig.recorder.strokes.empty());
  EXPECT_EQ(rig.recorder.strokeWorkoutStates.back(), 12) << scenarioSpec;
  EXPECT_EQ(rig.recorder.strokes.back().workDistance, workMetres) << scenarioSpec;
  EXPECT_EQ(rig.recorder.strokes.back().time, t.duration) << scenarioSpec;

  // The end values stand while logged, and go at the next state.
  ASSERT_TRUE(rig.pollUntil([&] { return t.workoutState != 12; }, 10000)) << scenarioSpec;
  EXPECT_EQ(t.workoutState, 13) << scenarioSpec;
  EXPECT_EQ(t.endDistance, 0) << scenarioSpec;
  EXPECT_EQ(t.endDuration, 0) << scenarioSpec;
  const auto& last = rig.recorder.trainings.back();
  EXPECT_EQ(last.endDistance, 0) << scenarioSpec;

  // And the next workout comes round.
  ASSERT_TRUE(rig.pollUntil([&] { return t.workoutState == 12; }, 120000)) << scenarioSpec;
  EXPECT_NEAR(t.endDistance, endDistance, distanceTolerance) << scenarioSpec;
}

TEST(SimWithMonitor, AFixedDistanceWorkoutEndsWithItsDistanceAndTheTimeTaken) {
  // 100 m at 2:05 per 500 m: 25 s.
  expectEndValues("workout=100m", 100.0, 0.0, 25, 1);
}

TEST(SimWithMonitor, AFixedTimeWorkoutEndsWithItsTimeAndTheDistanceRowed) {
  // 30 s at 2:05 per 500 m: 120 m.
  expectEndValues("workout=30s", 120.0, 1.2, 30, 0);
}

struct FaultCase {
  const char* scenarioSpec;
  long atMs;  // polling from the start until then succeeds
  std::int32_t code;
  const char* context;
  const char* sdkText;
};

TEST(SimWithMonitor, FaultsSurfaceAsTheirCodes) {
  const FaultCase cases[] = {
      {"unplug=3", 3000, kelvane::sim::kUnitNotConnected,
       "highResolutionUpdate tkcmdsetCSAFE_command", "not connected"},
      {"fail=BF:-10250,failat=2", 2000, -10250, "highResolutionUpdate tkcmdsetCSAFE_command",
       "Simulated failure of command 0xBF"},
      {"fail=6B:-10250,failat=2", 2000, -10250, "accumulateForceCurve tkcmdsetCSAFE_command",
       "Simulated failure of command 0x6B"},
      {"fail=B4:-10999,failat=2", 2000, -10999, "lowResolutionUpdate tkcmdsetCSAFE_command",
       "Simulated failure of command 0xB4"},
      {"fail=8D:-10250,failat=2", 2000, -10250, "TrainingDataUpdate tkcmdsetCSAFE_command",
       "Simulated failure of command 0x8D"},
  };
  for (const auto& c : cases) {
    MonitorRig rig(std::string(c.scenarioSpec) + ",start=0");
    rig.start();
    long t = 0;
    std::int32_t code = 0;
    std::string message;
    try {
      for (; t < 10000; t += 80) rig.pollOnce();
    } catch (const PM3Exception& e) {
      code = e.code;
      message = e.message;
    }
    EXPECT_GE(t, c.atMs - 80) << c.scenarioSpec;
    EXPECT_LE(t, c.atMs + 2600) << c.scenarioSpec;  // within a stroke: a lowResolutionUpdate comes
    EXPECT_EQ(code, c.code) << c.scenarioSpec;
    EXPECT_EQ(message.rfind("PM error " + std::to_string(c.code) + ", ", 0), 0u) << message;
    EXPECT_NE(message.find(c.sdkText), std::string::npos) << message;
    EXPECT_NE(message.find(c.context), std::string::npos) << message;
  }
}

TEST(SimWithMonitor, AnUnpluggedMonitorIsNotFoundUntilPluggedBack) {
  MonitorRig rig("start=0,unplug=2,replug=5");
  rig.start();
  EXPECT_EQ(rig.monitor.unitCount, 1);
  rig.sim().advanceMs(2000);
  EXPECT_THROW(rig.monitor.poll(), PM3Exception);
  try {
    rig.monitor.initMonitor(0, &rig.recorder);
    FAIL() << "initMonitor found an unplugged unit";
  } catch (const PM3Exception& e) {
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "PM error 1, Init error, ergometer device not found.");
  }
  rig.sim().advanceMs(3000);
  rig.monitor.initMonitor(0, &rig.recorder);
  EXPECT_EQ(rig.monitor.unitCount, 1);
  rig.pollFor(5000);
  EXPECT_FALSE(rig.recorder.strokes.empty());
}

// Garbled replies carry random counts: the monitor layer must read them without running
// past its reply buffer, failing at worst with its own codes, and recover afterwards.
TEST(SimWithMonitor, GarbledRepliesAreSurvived) {
  MonitorRig rig("start=0,garble=0.2,seed=9");
  rig.start();
  int failures = 0;
  for (long t = 0; t < 60000; t += 80) {
    try {
      rig.pollOnce();
    } catch (const PM3Exception& e) {
      ++failures;
      EXPECT_TRUE(e.code == 2 || e.code < 0) << e.message;
      for (int attempt = 0; attempt < 5; ++attempt) {
        try {
          rig.monitor.initMonitor(0, &rig.recorder);
          break;
        } catch (const PM3Exception&) {
        }
      }
    }
  }
  EXPECT_FALSE(rig.recorder.strokes.empty());
  SUCCEED() << failures << " failures";
}

}  // namespace
}  // namespace kelvane::test
