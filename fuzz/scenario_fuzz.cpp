// Fuzz target: the simulated ergometer's scenario text (`--simulate SPEC`, the setting
// "simulate").
//
// Every text is parsed; a refused one must say why. An accepted one builds the ergometer and
// a monitor rows on it for a while on a manual clock (half-second steps, then a jump of an
// hour), so that the values the parser let through also meet the rower model, the workout
// timeline and the fault plan.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string scenarioSpec(reinterpret_cast<const char*>(data), size);
  kelvane::sim::Scenario scenario;
  std::string error;
  if (!kelvane::sim::parseScenario(scenarioSpec, &scenario, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }

  kelvane::ManualClock clock;
  kelvane::ScopedClock clockInstalled(&clock);
  kelvane::sim::SimulatedErgometer ergometer(scenario);
  ergometer.setSleeper([&clock](std::chrono::microseconds wait) {
    clock.advance(boost::posix_time::microseconds(wait.count()));
  });
  kelvane::ScopedSdkBackend installed(&ergometer);

  kelvane::PM3MonitorHandler handler;
  kelvane::PM3Monitor monitor;
  bool ready = false;
  for (int turn = 0; turn < 48; ++turn) {
    clock.advanceMs(turn == 36 ? 3600 * 1000 : 500);
    try {
      if (!ready) {
        monitor.initSdk();
        monitor.initMonitor(static_cast<std::uint16_t>(turn % scenario.units), &handler);
        ready = true;
      } else {
        monitor.poll();
      }
    } catch (const kelvane::PM3Exception&) {
      ready = false;
    }
  }
  return 0;
}
