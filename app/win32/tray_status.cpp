#include "app/win32/tray_status.h"

#include <optional>

#include "app/monitor_backend.h"
#include "sdk/ascii_text.h"
#include "sdk/sim/scenario.h"

namespace kelvane::win32 {

namespace {

// The tip field of the shell's icon record holds 128 characters with the terminating zero.
constexpr std::size_t kTipLimit = 127;

std::string withoutFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int unitsOf(const std::string& scenarioText) {
  sim::Scenario scenario;
  std::string error;
  return sim::parseScenario(scenarioText, &scenario, &error) ? scenario.units : 1;
}

std::string monitors(int count) {
  return std::to_string(count) + (count == 1 ? " monitor" : " monitors");
}

std::string hostForUrl(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

bool everyInterface(const std::string& listenAddress) {
  return listenAddress.empty() || listenAddress == "0.0.0.0" || listenAddress == "::";
}

}  // namespace

std::string dashboardHostFor(const std::string& listenAddress) {
  return everyInterface(listenAddress) ? "localhost" : hostForUrl(listenAddress);
}

ServedSource describeServedSource(const StartupOptions& options, SettingsStore& store) {
  ServedSource source;
  if (options.replay) {
    source.kind = ServedSource::Kind::Replay;
    source.replayFile = withoutFolder(*options.replay);
  } else if (options.simulate) {
    source.kind = ServedSource::Kind::Simulator;
    source.simulatedUnits = unitsOf(*options.simulate);
  } else if (const std::optional<std::string> stored = store.readText(kSimulateSettingName)) {
    source.kind = ServedSource::Kind::Simulator;
    source.simulatedUnits = unitsOf(std::string(trimAsciiSpace(*stored)));
  }
  return source;
}

std::string servedPhrase(const ServedSource& source, int monitorsFound) {
  switch (source.kind) {
    case ServedSource::Kind::Replay: return "replay of " + source.replayFile;
    case ServedSource::Kind::Simulator:
      return source.simulatedUnits == 1
                 ? std::string("simulated ergometer")
                 : "simulated ergometer, " + monitors(source.simulatedUnits);
    case ServedSource::Kind::UsbMonitors: break;
  }
  if (monitorsFound < 0) return "monitors on USB, looked for when a page connects";
  if (monitorsFound == 0) return "no monitor found on USB";
  return monitors(monitorsFound) + " on USB";
}

std::string servingLine(std::uint16_t port, const std::string& phrase) {
  return "Serving on port " + std::to_string(port) + ": " + phrase;
}

std::string trayTip(std::uint16_t port, const std::string& phrase, ListenState state) {
  std::string tip = "Kelvane\nData server for concept 2 ergometer web sites\nPort " +
                    std::to_string(port);
  switch (state) {
    case ListenState::Serving: tip += ": " + phrase; break;
    case ListenState::PortInUse: tip += " is in use: nothing served"; break;
    case ListenState::Stopped: tip += ": cannot listen, nothing served"; break;
  }
  if (tip.size() > kTipLimit) tip = tip.substr(0, kTipLimit - 3) + "...";
  return tip;
}

std::vector<std::string> addressLines(std::uint16_t port, const std::string& listenAddress,
                                      const std::vector<std::string>& networkAddresses) {
  const std::string portText = std::to_string(port);
  std::vector<std::string> lines;
  if (!everyInterface(listenAddress)) {
    const std::string host = hostForUrl(listenAddress);
    lines.push_back("Dashboard: http://" + host + ":" + portText + "/, WebSocket: ws://" + host +
                    ":" + portText + "/pm3 (listening on " + listenAddress + " only)");
    return lines;
  }
  lines.push_back("Dashboard: http://localhost:" + portText + "/, WebSocket: ws://localhost:" +
                  portText + "/pm3");
  if (networkAddresses.empty()) {
    lines.push_back("On the network: no network address found besides this machine's own");
  }
  for (const std::string& address : networkAddresses) {
    lines.push_back("On the network: http://" + hostForUrl(address) + ":" + portText + "/");
  }
  return lines;
}

std::string portInUseText(std::uint16_t port) {
  return "Port " + std::to_string(port) +
         " is in use by another program, so Kelvane serves nothing. Choose another port "
         "under Attributes... in the tray menu, or end the other program.";
}

}  // namespace kelvane::win32
