#include "app/monitor_backend.h"

#include <iostream>

#include "sdk/sdk_backend.h"
#include "sdk/sim/simulated_ergometer.h"

namespace kelvane {

void installSimulatedErgometer(const sim::Scenario& scenario, const std::string& scenarioText) {
  installSdkBackend(new sim::SimulatedErgometer(scenario));
  std::cout << "SDK backend: the simulated ergometer, scenario "
            << (scenarioText.empty() ? "default" : "\"" + scenarioText + "\"") << std::endl;
}

}  // namespace kelvane
