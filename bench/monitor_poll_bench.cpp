// One poll of a monitor in the middle of a drive: the stroke-state exchange (phase unchanged),
// one force-plot reply with 16 points and the empty one that ends the drain, one onLiveForce.
// The workout values are not due (the clock stands still). Google Benchmark prints the time
// per iteration, i.e. nanoseconds per poll.
//
// StrokeCycleBare is one whole stroke in two polls (into the drive, into the recovery) with
// the stroke's end: its values, and where the monitor layer reads them, its heart rate and
// statistics; against a backend that answers each command by its code with fixed replies, so
// the same source measures a build that does not read the statistics side by side with one
// that does. Nanoseconds per stroke.
//
// PollMidDrive runs against the scripted test backend (script replayed in a cycle, recording
// off), so it includes that backend's lock, command check and reply copy; PollMidDriveBare
// runs against a backend that only copies fixed replies, which leaves the monitor's own cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "base/clock.h"
#include "monitor/pm3_monitor.h"
#include "sdk/sdk_backend.h"
#include "tests/support/monitor_fixture.h"
#include "tests/support/scripted_backend.h"

namespace kelvane {
namespace {

using kelvane::test::Elements;

class CountingHandler : public PM3MonitorHandler {
 public:
  void onLiveForce(PM3Monitor*, const std::uint16_t* points, std::uint16_t fromIndex,
                   std::uint16_t toCount) override {
    for (std::uint16_t i = fromIndex; i < toCount; ++i) forceSum += points[i];
    benchmark::DoNotOptimize(forceSum);
  }
  void onStrokePhase(PM3Monitor*, StrokePhase, std::int32_t) override { ++phases; }
  std::uint64_t forceSum = 0;
  std::uint64_t phases = 0;
};

Elements sixteenPoints() {
  kelvane::test::Points points(16);
  std::iota(points.begin(), points.end(), 200);
  return kelvane::test::forcePlotReply(points);
}

// Answers the drive's three exchanges in turn; discovery finds one unit.
class BareBackend : public kelvane::SdkBackend {
 public:
  std::int16_t ddiInit() override { return 0; }
  std::int16_t csafeInitProtocol(std::uint16_t) override { return 0; }
  std::int16_t discoverPm3s(const char*, std::uint16_t, std::uint16_t* count) override {
    *count = 1;
    return 0;
  }
  std::int16_t csafeCommand(std::uint16_t, std::uint16_t, const std::uint32_t*,
                            std::uint16_t* capacity, std::uint32_t* reply) override {
    const Elements& answer = replies_[next_];
    next_ = (next_ + 1) % 3;
    std::copy(answer.begin(), answer.end(), reply);
    std::fill(reply + answer.size(), reply + *capacity, 0u);
    return 0;
  }
  std::int16_t errorText(std::int16_t, char* text, std::uint16_t) override {
    text[0] = '\0';
    return 0;
  }
  // The workout reading of initMonitor comes first; then the drive's cycle.
  void startDrive() { next_ = 0; }

 private:
  const Elements replies_[3] = {kelvane::test::strokeStateReply(2), sixteenPoints(),
                                kelvane::test::forcePlotReply({})};
  int next_ = 0;
};

void runPolls(benchmark::State& state, PM3Monitor& monitor, CountingHandler& handler) {
  monitor.phase = StrokePhase::Drive;
  for (auto _ : state) {
    monitor.strokeData.forceCurveCount = 100;  // mid-stroke, far from the curve's end
    monitor.poll();
  }
  if (handler.phases != 0) state.SkipWithError("the phase changed during the drive");
  state.SetItemsProcessed(state.iterations());
}

void PollMidDrive(benchmark::State& state) {
  kelvane::test::ScriptedBackend sdk;
  kelvane::ScopedSdkBackend installed(&sdk);
  kelvane::ManualClock clock;
  kelvane::ScopedClock installedClock(&clock);
  CountingHandler handler;
  PM3Monitor monitor;

  sdk.setDiscovery(kelvane::test::kPm5Name, 1);
  sdk.expect(kelvane::test::kWorkoutCommand, {});
  monitor.initMonitor(0, &handler);

  sdk.clearScript();
  sdk.setRecording(false);
  sdk.setScriptEnd(kelvane::test::ScriptedBackend::ScriptEnd::Cycle);
  sdk.expect(kelvane::test::kStrokeStateCommand, kelvane::test::strokeStateReply(2));
  sdk.expect(kelvane::test::kForcePlotCommand, sixteenPoints());
  sdk.expect(kelvane::test::kForcePlotCommand, kelvane::test::forcePlotReply({}));
  runPolls(state, monitor, handler);
}
BENCHMARK(PollMidDrive);

void PollMidDriveBare(benchmark::State& state) {
  BareBackend sdk;
  kelvane::ScopedSdkBackend installed(&sdk);
  kelvane::ManualClock clock;
  kelvane::ScopedClock installedClock(&clock);
  CountingHandler handler;
  PM3Monitor monitor;
  monitor.initMonitor(0, &handler);  // its workout reading gets a stroke-state reply: harmless
  sdk.startDrive();
  runPolls(state, monitor, handler);
}
BENCHMARK(PollMidDriveBare);

// Answers by the command's code: the stroke state alternating drive and recovery, an empty
// force plot, the stroke values, the statistics with a heart rate; the workout otherwise.
class StrokeCycleBackend : public BareBackend {
 public:
  std::int16_t csafeCommand(std::uint16_t, std::uint16_t, const std::uint32_t* command,
                            std::uint16_t* capacity, std::uint32_t* reply) override {
    const std::uint32_t code = command[0] == 0x1A ? command[2] : command[0];
    const Elements* answer = &values_;
    if (code == 0xBF) {
      answer = drive_ ? &driveState_ : &recoveryState_;
      drive_ = !drive_;
    } else if (code == 0x6B) {
      answer = &emptyPlot_;
    } else if (code == 0x6E) {
      answer = &statistics_;
    } else if (code == 0x89) {
      answer = &workout_;
    }
    std::copy(answer->begin(), answer->end(), reply);
    std::fill(reply + answer->size(), reply + *capacity, 0u);
    return 0;
  }

 private:
  bool drive_ = true;
  const Elements driveState_ = kelvane::test::strokeStateReply(2);
  const Elements recoveryState_ = kelvane::test::strokeStateReply(4);
  const Elements emptyPlot_ = kelvane::test::forcePlotReply({});
  const Elements values_ = kelvane::test::strokeValuesReply({});
  // 1A 13 6E 11 <17 bytes>, B0 01 <bpm>: as a monitor with a strap answers.
  const Elements statistics_ = {0x1A, 0x13, 0x6E, 0x11, 0x1A, 0x04, 0x50, 0xAA,
                                0x00, 0x91, 0x00, 0x0C, 0x00, 0xD0, 0x07, 0x84,
                                0x03, 0x4C, 0x04, 0xBC, 0x1B, 0xB0, 0x01, 0x96};
  const Elements workout_ = kelvane::test::workoutReply({});
};

class StrokeCounter : public CountingHandler {
 public:
  void onStrokeData(PM3Monitor*, StrokeData* data) override {
    ++strokes;
    benchmark::DoNotOptimize(data->power);
  }
  std::uint64_t strokes = 0;
};

void StrokeCycleBare(benchmark::State& state) {
  StrokeCycleBackend sdk;
  kelvane::ScopedSdkBackend installed(&sdk);
  kelvane::ManualClock clock;
  kelvane::ScopedClock installedClock(&clock);
  StrokeCounter handler;
  PM3Monitor monitor;
  monitor.initMonitor(0, &handler);
  for (auto _ : state) {
    monitor.strokeData.forceCurveCount = 100;
    monitor.poll();  // into the drive
    monitor.poll();  // into the recovery: the stroke's end
  }
  if (handler.strokes != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("not one stroke per cycle");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StrokeCycleBare);

}  // namespace
}  // namespace kelvane
