#include "app/monitor_backend.h"

#include <optional>
#include <stdexcept>

#include "app/record_replay.h"
#include "app/settings/usb_frame_gap_setting.h"
#include "base/ascii_text.h"
#include "base/log_text.h"
#include "sdk/csafe_protocol.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"
#include "sdk/usb/hidapi_transport.h"
#include "sdk/usb/usb_ergometer.h"

namespace kelvane {

namespace {

// What installedMonitorIdentity asks; set once by installMonitorBackend, never freed.
const sim::Scenario* installedScenario = nullptr;
usb::UsbErgometer* installedUsb = nullptr;

// Installs the simulated ergometer rowing scenarioText (read from source); returns what a
// recording's header says about it and adds the log line to notes.
record::RecordingHeader installSimulator(const std::string& scenarioText, const std::string& source,
                                         std::vector<std::string>* notes) {
  sim::Scenario scenario;
  std::string error;
  if (!sim::parseScenario(scenarioText, &scenario, &error)) {
    throw std::runtime_error(source + " is not a valid scenario: " + error);
  }
  installSdkBackend(new sim::SimulatedErgometer(scenario));
  installedScenario = new sim::Scenario(scenario);
  notes->push_back(
      "SDK backend: the simulated ergometer, scenario " +
      (scenarioText.empty() ? std::string("default") : "\"" + loggedValue(scenarioText) + "\""));
  return simulatorRecordingHeader(scenario, scenarioText);
}

// The monitors on the bus now, found as the backend finds them but through a transport of
// its own, released again (the backend looks for them itself when a page connects); -1 when
// the HID library cannot start.
int countUsbMonitors() {
  usb::HidapiTransport transport;
  std::string error;
  if (!transport.start(&error)) return -1;
  usb::UsbErgometer census(transport, usb::UsbSettings{}, [](const std::string&) {});
  census.ddiInit();
  for (int model = csafe::kFirstModel; model <= csafe::kLastModel; ++model) {
    std::uint16_t count = 0;
    census.discoverPm3s(csafe::productNameOf(model).c_str(), 0, &count);
  }
  int found = 0;
  for (const usb::AttachedMonitor& monitor : census.monitors()) found += monitor.present ? 1 : 0;
  return found;
}

record::RecordingHeader installUsb(SettingsStore& store, std::vector<std::string>* notes,
                                   ServedSource* source) {
  source->kind = ServedSource::Kind::UsbMonitors;
  source->usbMonitorsFound = countUsbMonitors();
  usb::UsbSettings settings;
  settings.frameGap = readUsbFrameGap(store);
  auto* transport = new usb::HidapiTransport();
  installedUsb = new usb::UsbErgometer(*transport, settings);
  installSdkBackend(installedUsb);
  notes->push_back(std::string("SDK backend: ") + usb::UsbErgometer::kName +
                   " (vendor id 17a4, frames to a monitor at least " +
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

std::vector<std::string> installMonitorBackend(SettingsStore& store, const StartupOptions& options,
                                               ServedSource* served) {
  ServedSource ignored;
  ServedSource& source = served ? *served : ignored;
  source = ServedSource{};
  std::vector<std::string> notes;
  std::string error;
  record::RecordingHeader header;
  if (options.replay) {
    record::ReplayOptions replay;
    replay.speed = options.replaySpeed;
    replay.loop = options.replayLoop;
    if (!installReplay(*options.replay, replay, &error)) throw OptionError(error);
    header.backend = "replay of " + *options.replay;
    source.kind = ServedSource::Kind::Replay;
    source.replayFile = *options.replay;
    source.replaySpeed = replay.speed;
    source.replayLoop = replay.loop;
  } else if (options.simulate) {
    header = installSimulator(*options.simulate, "The scenario given with --simulate", &notes);
    source.kind = ServedSource::Kind::Simulator;
    source.scenario = *options.simulate;
  } else if (const std::optional<std::string> stored = store.readText(kSimulateSettingName)) {
    // Trimmed: a value written or typed by hand often ends in white space or a line end.
    const std::string scenario(trimAsciiSpace(*stored));
    header = installSimulator(scenario, store.describe(kSimulateSettingName), &notes);
    source.kind = ServedSource::Kind::Simulator;
    source.scenario = scenario;
  } else {
    header = installUsb(store, &notes, &source);
  }

  std::string recordPath = options.record.value_or("");
  if (!options.record) {
    const std::optional<std::string> stored = store.readText(kRecordSettingName);
    recordPath = stored ? std::string(trimAsciiSpace(*stored)) : std::string();
  }
  if (recordPath.empty()) return notes;
  if (!recordInstalledBackend(recordPath, header, &error, options.replay.value_or(""))) {
    if (options.record) throw OptionError(error);
    throw std::runtime_error(store.describe(kRecordSettingName) + " cannot be used: " + error);
  }
  return notes;
}

}  // namespace kelvane
