#include "app/win32/tray_status_display.h"

#include <windows.h>

#include <iostream>

#include "app/win32/network_probe.h"
#include "app/win32/resource.h"
#include "app/win32/tray_icon.h"
#include "app/win32/tray_state.h"
#include "server/server_controller.h"

namespace kelvane::win32 {

namespace {

constexpr UINT kRefreshMilliseconds = 500;

struct DisplayState {
  ServedSource source;
  const DiscoveryCounter* counter = nullptr;
  std::string tip;         // as last handed to the shell
  std::string phrase;      // what is served, as last logged
  bool failureReported = false;  // for the server thread that ended last
  ListenState failure = ListenState::Stopped;  // why it ended
  bool noticeOpen = false;       // the notice's own message loop runs the timer too
};
DisplayState display;

// One whole line at a time: the server thread writes to the log as well.
void logLine(const std::string& line) { std::cout << (line + "\n") << std::flush; }

std::string currentPhrase() {
  return servedPhrase(display.source, display.counter ? display.counter->monitorsFound() : -1);
}

void refreshTip(std::uint16_t port) {
  const bool serving = ServerController::instance().hasServerThread();
  const std::string tip =
      trayTip(port, currentPhrase(), serving ? ListenState::Serving : display.failure);
  if (tip != display.tip) {
    display.tip = tip;
    setTrayTip(tip);
  }
}

void reportStoppedServer(std::uint16_t port) {
  display.failureReported = true;
  display.failure = portInUse(port) ? ListenState::PortInUse : ListenState::Stopped;
  refreshTip(port);
  const std::string text =
      display.failure == ListenState::PortInUse ? portInUseText(port)
                      : "Kelvane cannot listen on port " + std::to_string(port) +
                            " and serves nothing. If the registry value listenAddress is set, "
                            "it must be an address of this PC.";
  logLine(text);
  display.noticeOpen = true;
  MessageBoxA(nullptr, text.c_str(), "Kelvane", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
  display.noticeOpen = false;
}

}  // namespace

void startTrayStatus(const ServedSource& source, const DiscoveryCounter* counter) {
  display.source = source;
  display.counter = counter;
  // The start-up's own lines say what is served at first.
  display.phrase = servedPhrase(source, -1);
  SetTimer(mainWindow, IDT_TRAY_STATUS, kRefreshMilliseconds, nullptr);
  refreshTrayStatus();
}

void refreshTrayStatus() {
  if (display.noticeOpen) return;
  ServerController& controller = ServerController::instance();
  const std::uint16_t port = controller.currentPort();
  const bool serving = controller.hasServerThread();
  const std::string phrase = currentPhrase();
  refreshTip(port);
  // The port's own changes are in the server's start lines.
  if (serving && phrase != display.phrase) {
    display.phrase = phrase;
    logLine(servingLine(port, phrase));
  } else if (!serving && !display.failureReported) {
    reportStoppedServer(port);
  }
}

void restartServerIfStopped() {
  ServerController& controller = ServerController::instance();
  if (controller.hasServerThread()) return;
  display.failureReported = false;
  controller.start();
}

}  // namespace kelvane::win32
