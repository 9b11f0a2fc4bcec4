#include "app/monitor_backend.h"

#include <ostream>
#include <string>

#include "sdk/sdk_backend.h"
#include "sdk/sim/simulated_ergometer.h"
#include "sdk/usb/hidapi_transport.h"
#include "sdk/usb/monitor_listing.h"
#include "sdk/usb/usb_ergometer.h"

namespace kelvane {

std::vector<std::string> installMonitorBackend(const sim::Scenario* scenario,
                                               const std::string& scenarioText) {
  if (scenario) {
    installSdkBackend(new sim::SimulatedErgometer(*scenario));
    return {"SDK backend: the simulated ergometer, scenario " +
            (scenarioText.empty() ? std::string("default") : "\"" + scenarioText + "\"")};
  }
  const usb::UsbSettings settings;
  auto* transport = new usb::HidapiTransport();
  installSdkBackend(new usb::UsbErgometer(*transport, settings));
  return {std::string("SDK backend: ") + usb::UsbErgometer::kName + " (vendor id 17a4, " +
          std::to_string(settings.frameGap.count()) +
          " ms between frames); the monitors are looked for when a client connects"};
}

int listUsbMonitors(std::ostream& out) {
  usb::HidapiTransport transport;
  return usb::listMonitors(transport, out);
}

}  // namespace kelvane
