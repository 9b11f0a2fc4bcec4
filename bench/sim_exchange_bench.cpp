// The cost of one exchange with the simulated ergometer through tkcmdsetCSAFE_command, for
// each frame the monitor layer sends, on the real clock and without gap or delay. The data
// thread makes two or more such exchanges per pass (25 ms apart) per monitor; the goal is well
// under 50 microseconds each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sdk/pm_sdk.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"

namespace kelvane {
namespace {

using kelvane::sim::Scenario;
using kelvane::sim::SimulatedErgometer;

Scenario rowingNow() {
  Scenario scenario;
  std::string error;
  kelvane::sim::parseScenario("start=0", &scenario, &error);
  return scenario;
}

void runExchanges(benchmark::State& state, std::vector<std::uint32_t> frame) {
  SimulatedErgometer ergometer(rowingNow());
  kelvane::ScopedSdkBackend installed(&ergometer);
  tkcmdsetDDI_init();
  tkcmdsetCSAFE_init_protocol(1000);
  std::uint16_t count = 0;
  tkcmdsetDDI_discover_pm3s("Concept2 Performance Monitor 5 (PM5)", 0, &count);
  std::uint32_t reply[64];
  for (auto _ : state) {
    std::uint16_t capacity = 64;
    const auto result = tkcmdsetCSAFE_command(0, static_cast<std::uint16_t>(frame.size()),
                                              frame.data(), &capacity, reply);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(reply);
  }
}

void StrokeState(benchmark::State& state) {
  runExchanges(state, {0x1A, 1, 0xBF});
}
void ForcePlot(benchmark::State& state) {
  runExchanges(state, {0x1A, 3, 0x6B, 1, 0x20});
}
void StrokeValues(benchmark::State& state) {
  runExchanges(state, {0x1A, 3, 0xC1, 0xA3, 0xA0, 0xA6, 0xB4, 0xA7, 0xA0, 0xA1, 0xA3});
}
void WorkoutValues(benchmark::State& state) {
  runExchanges(state, {0x1A, 7, 0x89, 0x8D, 0x9F, 0x8E, 0xCF, 0xA0, 0xA3, 0xA0, 0xA1});
}

// A clock that moves 1 ms per exchange, so that strokes are planned as fast as the loop runs
// (about one in every 2500 exchanges): the cost of the rower model included.
void StrokeStateOnAFastClock(benchmark::State& state) {
  kelvane::ManualClock clock;
  kelvane::ScopedClock scoped(&clock);
  SimulatedErgometer ergometer(rowingNow());
  kelvane::ScopedSdkBackend installed(&ergometer);
  tkcmdsetDDI_init();
  tkcmdsetCSAFE_init_protocol(1000);
  std::uint16_t count = 0;
  tkcmdsetDDI_discover_pm3s("Concept2 Performance Monitor 5 (PM5)", 0, &count);
  std::uint32_t frame[] = {0x1A, 1, 0xBF};
  std::uint32_t reply[64];
  for (auto _ : state) {
    clock.advanceMs(1);
    std::uint16_t capacity = 64;
    benchmark::DoNotOptimize(tkcmdsetCSAFE_command(0, 3, frame, &capacity, reply));
    benchmark::DoNotOptimize(reply);
  }
}

}  // namespace

BENCHMARK(StrokeState)->Unit(benchmark::kMicrosecond);
BENCHMARK(ForcePlot)->Unit(benchmark::kMicrosecond);
BENCHMARK(StrokeValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(WorkoutValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(StrokeStateOnAFastClock)->Unit(benchmark::kMicrosecond);

}  // namespace kelvane
