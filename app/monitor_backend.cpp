#include "app/monitor_backend.h"

#include <iostream>
#include <optional>
#include <stdexcept>

#include "app/record_replay.h"
#include "sdk/ascii_text.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/simulated_ergometer.h"

namespace kelvane {

namespace {

// Installs the simulated ergometer as options and the settings ask; returns what a
// recording's header says about it.
record::RecordingHeader installSimulator(SettingsStore& store, const StartupOptions& options) {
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
  return simulatorRecordingHeader(scenario, scenarioText);
}

}  // namespace

void installMonitorBackend(SettingsStore& store, const StartupOptions& options) {
  std::string error;
  record::RecordingHeader header;
  if (options.replay) {
    record::ReplayOptions replay;
    replay.speed = options.replaySpeed;
    replay.loop = options.replayLoop;
    if (!installReplay(*options.replay, replay, &error)) throw std::runtime_error(error);
    header.backend = "replay of " + *options.replay;
  } else {
    header = installSimulator(store, options);
  }

  std::string recordPath = options.record.value_or("");
  if (!options.record) {
    const std::optional<std::string> stored = store.readText(kRecordSettingName);
    recordPath = stored ? std::string(trimAsciiSpace(*stored)) : std::string();
  }
  if (recordPath.empty()) return;
  if (!recordInstalledBackend(recordPath, header, &error)) {
    throw std::runtime_error(options.record ? error
                                            : store.describe(kRecordSettingName) +
                                                  " cannot be used: " + error);
  }
}

void installSimulatedErgometer(const sim::Scenario& scenario, const std::string& scenarioText) {
  installSdkBackend(new sim::SimulatedErgometer(scenario));
  std::cout << "SDK backend: the simulated ergometer, scenario "
            << (scenarioText.empty() ? "default" : "\"" + scenarioText + "\"") << std::endl;
}

}  // namespace kelvane
