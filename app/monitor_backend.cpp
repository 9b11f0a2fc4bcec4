#include "app/monitor_backend.h"

#include <optional>
#include <stdexcept>

#include "sdk/ascii_text.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"
#include "sdk/usb/hidapi_transport.h"
#include "sdk/usb/monitor_listing.h"
#include "sdk/usb/usb_ergometer.h"

namespace kelvane {
namespace {

std::vector<std::string> installUsbBackend() {
  const usb::UsbSettings settings;
  auto* transport = new usb::HidapiTransport();
  installSdkBackend(new usb::UsbErgometer(*transport, settings));
  return {std::string("SDK backend: ") + usb::UsbErgometer::kName + " (vendor id 17a4, " +
          std::to_string(settings.frameGap.count()) +
          " ms between frames); the monitors are looked for when a client connects"};
}

}  // namespace

std::vector<std::string> installMonitorBackend(SettingsStore& store,
                                               const StartupOptions& options) {
  std::string scenarioText;
  std::string source;
  if (options.simulate) {
    scenarioText = *options.simulate;
    source = "The scenario given with --simulate";
  } else if (const std::optional<std::string> stored = store.readText(kSimulateSettingName)) {
    // Trimmed: a value written or typed by hand often ends in white space or a line end.
    scenarioText = std::string(trimAsciiSpace(*stored));
    source = store.describe(kSimulateSettingName);
  } else {
    return installUsbBackend();
  }
  sim::Scenario scenario;
  std::string error;
  if (!sim::parseScenario(scenarioText, &scenario, &error)) {
    throw std::runtime_error(source + " is not a valid scenario: " + error);
  }
  installSdkBackend(new sim::SimulatedErgometer(scenario));
  return {"SDK backend: the simulated ergometer, scenario " +
          (scenarioText.empty() ? std::string("default") : "\"" + scenarioText + "\"")};
}

int listUsbMonitors(std::ostream& out) {
  usb::HidapiTransport transport;
  return usb::listMonitors(transport, out);
}

}  // namespace kelvane
