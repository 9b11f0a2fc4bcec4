#include "app/win32/tray_status_display.h"

#include <windows.h>

#include <iostream>

#include "app/win32/resource.h"
#include "app/win32/tray_icon.h"
#include "app/win32/tray_state.h"
#include "app/win32/tray_status.h"
#include "server/port_probe.h"
#include "server/server_controller.h"

namespace kelvane::win32 {

namespace {

constexpr UINT kRefreshMilliseconds = 500;

struct DisplayState {
  ServedSource source;
  std::string listenAddress;
  const DiscoveryCounter* counter = nullptr;
  std::string tip;                             // as last handed to the shell
  std::string served;                          // what is served, as last logged
  bool failureReported = false;                // for the server thread that ended last
  ListenState failure = ListenState::Stopped;  // why it ended
  bool noticeOpen = false;                     // the notice's own message loop runs the timer too
};
DisplayState display;

// One whole line at a time: the server thread writes to the log as well.
void logLine(const std::string& line) {
  std::cout << (line + "\n") << std::flush;
}

// The source with the monitors the data thread found last, once it has looked.
ServedSource currentSource() {
  ServedSource source = display.source;
  const int found = display.counter ? display.counter->monitorsFound() : -1;
  if (source.kind == ServedSource::Kind::UsbMonitors && found >= 0) source.usbMonitorsFound = found;
  return source;
}

void refreshTip(std::uint16_t port) {
  const bool serving = ServerController::instance().hasServerThread();
  const std::string tip = trayTip(port, describeServedSource(currentSource()),
                                  serving ? ListenState::Serving : display.failure);
  if (tip != display.tip) {
    display.tip = tip;
    setTrayTip(tip);
  }
}

void reportStoppedServer(std::uint16_t port) {
  display.failureReported = true;
  const PortProbe probe = probeListenPort(display.listenAddress, port);
  display.failure =
      probe.verdict == PortProbe::Verdict::InUse ? ListenState::PortInUse : ListenState::Stopped;
  refreshTip(port);
  std::string text = describeListenProblem(probe, port, display.listenAddress);
  text +=
      ", so Kelvane serves nothing. Choose another port under Attributes... in the tray "
      "menu";
  text += probe.verdict == PortProbe::Verdict::InUse ? ", or end the other program." : ".";
  logLine(text);
  display.noticeOpen = true;
  MessageBoxA(nullptr, text.c_str(), "Kelvane", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
  display.noticeOpen = false;
}

}  // namespace

const std::string& trayListenAddress() {
  return display.listenAddress;
}

void startTrayStatus(const ServedSource& source, const std::string& listenAddress,
                     const DiscoveryCounter* counter) {
  display.source = source;
  display.listenAddress = listenAddress;
  display.counter = counter;
  display.served = describeServedSource(source);
  SetTimer(mainWindow, IDT_TRAY_STATUS, kRefreshMilliseconds, nullptr);
  refreshTrayStatus();
}

void refreshTrayStatus() {
  if (display.noticeOpen) return;
  ServerController& controller = ServerController::instance();
  const std::uint16_t port = controller.currentPort();
  const bool serving = controller.hasServerThread();
  refreshTip(port);
  const ServedSource source = currentSource();
  const std::string served = describeServedSource(source);
  // The port's own changes are in the server's start lines.
  if (serving && served != display.served) {
    display.served = served;
    logLine(servedLine(source, pageAddresses(port, display.listenAddress, {})));
  } else if (!serving && !display.failureReported) {
    reportStoppedServer(port);
  }
}

void restartServerIfStopped() {
  // A failure on the new port is reported afresh, whoever started the thread.
  display.failureReported = false;
  ServerController& controller = ServerController::instance();
  if (!controller.hasServerThread()) controller.start();
}

std::string dashboardAddress() {
  return pageAddresses(ServerController::instance().currentPort(), display.listenAddress, {})
      .dashboard;
}

}  // namespace kelvane::win32
