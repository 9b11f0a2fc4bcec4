#include "app/win32/startup_settings.h"

#include <iostream>
#include <optional>
#include <stdexcept>

#include "app/summary_secret.h"
#include "app/win32/registry_settings_store.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"
#include "server/server_controller.h"

namespace kelvane::win32 {

bool installMonitorBackend(std::string* error) {
  const std::optional<std::string> spec = registrySettings().readText("simulate");
  sim::Scenario scenario;
  if (spec && !sim::parseScenario(*spec, &scenario, error)) {
    *error = "The registry value \"simulate\" is not a valid scenario: " + *error;
    return false;
  }
  // Never destroyed: the data thread may call it until the process ends, after the static
  // objects are gone.
  installSdkBackend(new sim::SimulatedErgometer(scenario));
  if (spec) {
    std::cout << "Monitors: simulated ergometer, scenario \"" << *spec
              << "\" from the registry value \"simulate\"" << std::endl;
  } else {
    std::cout << "Monitors: simulated ergometer, default scenario" << std::endl;
  }
  return true;
}

bool installSummarySecret(std::string* error) {
  try {
    ServerController::instance().setSummarySecret(loadSummarySecret(registrySettings()));
    return true;
  } catch (const std::runtime_error& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace kelvane::win32
