#include "app/served_source.h"

#include <sstream>

namespace kelvane {

std::string describeServedSource(const ServedSource& source) {
  switch (source.kind) {
    case ServedSource::Kind::Simulator:
      return source.scenario.empty()
                 ? std::string("the simulated ergometer (default scenario)")
                 : "the simulated ergometer (scenario \"" + source.scenario + "\")";
    case ServedSource::Kind::Replay: {
      std::ostringstream text;
      text << "the recording " << source.replayFile;
      const bool otherSpeed = source.replaySpeed != 1;
      if (otherSpeed || source.replayLoop) {
        text << " (";
        if (otherSpeed) text << source.replaySpeed << "x speed";
        if (otherSpeed && source.replayLoop) text << ", ";
        if (source.replayLoop) text << "over and over";
        text << ")";
      }
      return text.str();
    }
    case ServedSource::Kind::UsbMonitors: break;
  }
  if (source.usbMonitorsFound < 0) {
    return "the performance monitors on USB (the HID library did not start: none can be found)";
  }
  if (source.usbMonitorsFound == 0) return "the performance monitors on USB (none found yet)";
  return "the performance monitors on USB (" + std::to_string(source.usbMonitorsFound) + " found)";
}

bool noMonitorFound(const ServedSource& source) {
  return source.kind == ServedSource::Kind::UsbMonitors && source.usbMonitorsFound <= 0;
}

std::string urlHost(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

PageAddresses pageAddresses(std::uint16_t port, const std::string& listenAddress,
                            const std::vector<std::string>& machineAddresses) {
  const bool everyInterface =
      listenAddress.empty() || listenAddress == "::" || listenAddress == "0.0.0.0";
  const std::string host = everyInterface ? std::string("localhost") : urlHost(listenAddress);
  const std::string portText = std::to_string(port);
  PageAddresses addresses;
  addresses.webSocket = "ws://" + host + ":" + portText + "/pm3";
  addresses.dashboard = "http://" + host + ":" + portText + "/";
  if (everyInterface) {
    // "0.0.0.0" is IPv4 only: an IPv6 address would not reach it.
    const bool ipv4Only = listenAddress == "0.0.0.0";
    for (const std::string& address : machineAddresses) {
      if (ipv4Only && address.find(':') != std::string::npos) continue;
      addresses.networkDashboards.push_back("http://" + urlHost(address) + ":" + portText + "/");
    }
  }
  return addresses;
}

std::string servedLine(const ServedSource& source, const PageAddresses& addresses) {
  std::string line = "Serving " + describeServedSource(source) + " at " + addresses.webSocket +
                     " and " + addresses.dashboard;
  if (!addresses.networkDashboards.empty()) {
    line += "; on the network:";
    for (std::size_t i = 0; i < addresses.networkDashboards.size(); ++i) {
      line += (i == 0 ? " " : ", ") + addresses.networkDashboards[i];
    }
  }
  return line;
}

}  // namespace kelvane
