#include "app/monitor_backend.h"

#include <iostream>
#include <optional>
#include <stdexcept>

#include "sdk/ascii_text.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/simulated_ergometer.h"

namespace kelvane {

void installMonitorBackend(SettingsStore& store, const StartupOptions& options) {
  std::string scenarioText;
  std::string source;
  if (options.simulate) {
    scenarioText = *options.simulate;
    source = "The scenario given with --simulate";
  } else if (const std::optional<std::string> stored = store.readText(kSimulateSettingName)) {
    // Trimmed: a value written or typed by hand often ends in white space or a line end.
    scenarioText = std::string(trimAsciiSpace(*stored));
    source = store.describe(kSimulateSettingName);
  }
  sim::Scenario scenario;
  std::string error;
  if (!sim::parseScenario(scenarioText, &scenario, &error)) {
    throw std::runtime_error(source + " is not a valid scenario: " + error);
  }
  installSimulatedErgometer(scenario, scenarioText);
}

void installSimulatedErgometer(const sim::Scenario& scenario, const std::string& scenarioText) {
  installSdkBackend(new sim::SimulatedErgometer(scenario));
  std::cout << "SDK backend: the simulated ergometer, scenario "
            << (scenarioText.empty() ? "default" : "\"" + scenarioText + "\"") << std::endl;
}

}  // namespace kelvane
