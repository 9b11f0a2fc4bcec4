#include "app/win32/startup_settings.h"

#include <iostream>
#include <optional>
#include <stdexcept>

#include "app/access_settings.h"
#include "app/connection_limit_settings.h"
#include "app/monitor_backend.h"
#include "app/summary_secret.h"
#include "app/whole_number.h"
#include "app/win32/registry_settings_store.h"
#include "sdk/sim/scenario.h"
#include "server/server_controller.h"

namespace kelvane::win32 {

bool installMonitorBackend(std::string* error) {
  const std::optional<std::string> stored = registrySettings().readText("simulate");
  // Trimmed: a value typed into the registry by hand often ends in white space.
  const std::string scenarioSpec = stored ? std::string(trimAsciiSpace(*stored)) : std::string();
  sim::Scenario scenario;
  if (!sim::parseScenario(scenarioSpec, &scenario, error)) {
    *error = "The registry value \"simulate\" is not a valid scenario: " + *error;
    return false;
  }
  installSimulatedErgometer(scenario, scenarioSpec);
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

bool installAccessSettings(std::string* error) {
  AccessSettings access;
  if (!readAccessSettings(registrySettings(), &access, error)) return false;
  ServerController::instance().setListenAddress(access.listenAddress);
  ServerController::instance().setConnectionPolicy(access.policy);
  return true;
}

void installConnectionLimits() {
  ServerController::instance().setConnectionLimits(readConnectionLimits(registrySettings()));
}

}  // namespace kelvane::win32
