// One poll of a monitor in the middle of a drive: the stroke-state exchange (phase unchanged),
// one force-plot reply with 16 points and the empty one that ends the drain, one onLiveForce.
// The workout values are not due (the clock stands still). Google Benchmark prints the time
// per iteration, i.e. nanoseconds per poll.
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

}  // namespace
}  // namespace kelvane
