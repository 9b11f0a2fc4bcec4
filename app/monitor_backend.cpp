#include "app/monitor_backend.h"

#include <optional>
#include <stdexcept>

#include "app/record_replay.h"
#include "app/usb_frame_gap_setting.h"
#include "sdk/ascii_text.h"
#include "sdk/log_text.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"
#include "sdk/usb/hidapi_transport.h"
#include "sdk/usb/monitor_listing.h"
#include "sdk/usb/usb_ergometer.h"

namespace kelvane {

namespace {

// What installedMonitorIdentity asks; set once by installMonitorBackend, never freed.
const sim::Scenario* installedScenario = nullptr;
usb::UsbErgometer* installedUsb = nullptr;

// Installs the simulated ergometer rowing scenarioText (read from source); returns what a
// recording's header says about it and adds the log line to notes.
record::RecordingHeader installSimulator(const std::string& scenarioText,
                                         const std::string& source,
                                         std::vector<std::string>* notes) {
  sim::Scenario scenario;
  std::string error;
  if (!sim::parseScenario(scenarioText, &scenario, &error)) {
    throw std::runtime_error(source + " is not a valid scenario: " + error);
  }
  installSdkBackend(new sim::SimulatedErgometer(scenario));
  installedScenario = new sim::Scenario(scenario);
  notes->push_back("SDK backend: the simulated ergometer, scenario " +
                   (scenarioText.empty() ? std::string("default")
                                         : "\"" + loggedValue(scenarioText) + "\""));
  return simulatorRecordingHeader(scenario, scenarioText);
}

record::RecordingHeader installUsb(SettingsStore& store, std::vector<std::string>* notes) {
  usb::UsbSettings settings;
  settings.frameGap = readUsbFrameGap(store);
  auto* transport = new usb::HidapiTransport();
  installedUsb = new usb::UsbErgometer(*transport, settings);
  installSdkBackend(installedUsb);
  notes->push_back(std::string("SDK backend: ") + usb::UsbErgometer::kName + " (vendor id 17a4, frames to a monitor at least " +
                   std::to_string(settings.frameGap.count()) +
                   " ms apart, usbFrameGap); the monitors are looked for when a client connects");
  record::RecordingHeader header;
  header.backend = usb::UsbErgometer::kName;
  return header;
}

}  // namespace

InstalledMonitorIdentity installedMonitorIdentity(int unit) {
  InstalledMonitorIdentity identity;
  if (installedScenario && unit >= 0 && unit < installedScenario->units) {
    identity.model = "PM" + std::to_string(installedScenario->modelOf(unit));
  } else if (installedUsb) {
    for (const usb::AttachedMonitor& monitor : installedUsb->monitors()) {
      if (monitor.unit != unit) continue;
      identity.model = "PM" + std::to_string(monitor.model);
      identity.serial = monitor.serialNumber;
    }
  }
  return identity;
}

std::vector<std::string> installMonitorBackend(SettingsStore& store,
                                               const StartupOptions& options) {
  std::vector<std::string> notes;
  std::string error;
  record::RecordingHeader header;
  if (options.replay) {
    record::ReplayOptions replay;
    replay.speed = options.replaySpeed;
    replay.loop = options.replayLoop;
    if (!installReplay(*options.replay, replay, &error)) throw std::runtime_error(error);
    header.backend = "replay of " + *options.replay;
  } else if (options.simulate) {
    header = installSimulator(*options.simulate, "The scenario given with --simulate", &notes);
  } else if (const std::optional<std::string> stored = store.readText(kSimulateSettingName)) {
    // Trimmed: a value written or typed by hand often ends in white space or a line end.
    header = installSimulator(std::string(trimAsciiSpace(*stored)),
                              store.describe(kSimulateSettingName), &notes);
  } else {
    header = installUsb(store, &notes);
  }

  std::string recordPath = options.record.value_or("");
  if (!options.record) {
    const std::optional<std::string> stored = store.readText(kRecordSettingName);
    recordPath = stored ? std::string(trimAsciiSpace(*stored)) : std::string();
  }
  if (recordPath.empty()) return notes;
  if (!recordInstalledBackend(recordPath, header, &error, options.replay.value_or(""))) {
    throw std::runtime_error(options.record ? error
                                            : store.describe(kRecordSettingName) +
                                                  " cannot be used: " + error);
  }
  return notes;
}

int listUsbMonitors(std::ostream& out) {
  usb::HidapiTransport transport;
  return usb::listMonitors(transport, out);
}

}  // namespace kelvane
