// The workout log's costs: exporting a 60-minute workout (about 1500 strokes, rowed on the
// simulated ergometer at 25 strokes a minute) to FIT, TCX and CSV, with each file's size; and
// the data thread's time per stroke with the log and without it, side by side in one run
// (without it, an observer that keeps the monitor served and drops everything stands for
// the previous program, which served the monitor for its pages alone).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/clock.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"
#include "service/web_socket_handler.h"
#include "tests/support/workout_test_support.h"
#include "workouts/workout_export.h"
#include "workouts/workout_folder.h"

namespace {

using namespace kelvane;

// An observer that keeps the monitors served and keeps nothing.
class Dropping : public MonitorMessageObserver {
 public:
  void onMonitorMessage(MonitorMessage) override {}
  void onMonitorCount(int) override {}
};

const workouts::Workout& hourWorkout() {
  static const workouts::Workout workout = [] {
    test::TempFolder folder;
    test::rowIntoLog("workout=justrow,start=1,rate=25", 3601, folder.path());
    workouts::WorkoutFolder index(folder.path());
    std::string error;
    return *index.read(index.files().at(0).id, &error);
  }();
  return workout;
}

void exportTo(benchmark::State& state, workouts::ExportFormat format) {
  const workouts::Workout& workout = hourWorkout();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string file = workouts::exportWorkout(workout, format);
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["strokes"] = static_cast<double>(workout.strokes.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ExportHourFit(benchmark::State& state) {
  exportTo(state, workouts::ExportFormat::Fit);
}
void BM_ExportHourTcx(benchmark::State& state) {
  exportTo(state, workouts::ExportFormat::Tcx);
}
void BM_ExportHourCsv(benchmark::State& state) {
  exportTo(state, workouts::ExportFormat::Csv);
}
BENCHMARK(BM_ExportHourFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportHourTcx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportHourCsv)->Unit(benchmark::kMillisecond);

// Ten minutes of rowing, pass by pass; the time is per stroke. range(0): 1 with the log.
void BM_DataThreadPerStroke(benchmark::State& state) {
  const bool withLog = state.range(0) == 1;
  sim::Scenario scenario;
  std::string error;
  sim::parseScenario("workout=justrow,start=0", &scenario, &error);
  std::size_t strokes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test::TempFolder folder;
    ManualClock clock(test::testStart());
    ScopedClock installedClock(&clock);
    sim::SimulatedErgometer ergometer(scenario);
    ScopedSdkBackend installed(&ergometer);
    std::ostringstream log;
    workouts::WorkoutLogSettings settings;
    settings.folder = folder.path();
    workouts::WorkoutLog workoutLog(settings, log);
    workoutLog.start(log);
    Dropping dropping;
    Velmor::WebSocketHandler handler;
    handler.setSummarySecret("workouts:Secret-of+thirty/char");
    handler.addMessageObserver(&dropping, "bench");
    if (withLog) handler.addRecordObserver(&workoutLog, "bench");
    bool sdkInitialised = false;
    state.ResumeTiming();
    for (long ms = 0; ms < 600 * 1000L; ms += 80) {
      handler.dataLoop().runDataPass(sdkInitialised);
      clock.advanceMs(80);
    }
    strokes = 240;  // 10 minutes at 24 strokes a minute
  }
  state.counters["perStroke_us"] = benchmark::Counter(
      static_cast<double>(strokes),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}
BENCHMARK(BM_DataThreadPerStroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The log's own share of a stroke on the data thread: one stroke's line (with a force curve
// of 60 points) appended to the file being written.
void BM_LogOneStroke(benchmark::State& state) {
  test::TempFolder folder;
  std::ostringstream log;
  workouts::WorkoutLogSettings settings;
  settings.folder = folder.path();
  workouts::WorkoutLog workoutLog(settings, log);
  workoutLog.start(log);
  StrokeData stroke;
  stroke.forceCurveCount = 60;
  for (int i = 0; i < 60; ++i) stroke.forceCurve[i] = static_cast<std::uint16_t>(i * 3);
  stroke.splitMinutes = 2;
  stroke.power = 200;
  stroke.strokesPerMinute = 24;
  TimePoint at = test::testStart();
  long n = 0;
  for (auto _ : state) {
    ++n;
    stroke.workTime = n * 2.5;
    stroke.workDistance = n * 10.0;
    at += boost::posix_time::milliseconds(2500);
    workoutLog.onStrokeRecord(0, stroke, at);
  }
}
BENCHMARK(BM_LogOneStroke)->Unit(benchmark::kMicrosecond);

}  // namespace
