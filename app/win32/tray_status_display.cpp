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
  std::string logged;      // the last "Serving ..." line
  bool failureReported = false;  // for the server thread that ended last
  bool noticeOpen = false;       // the notice's own message loop runs the timer too
};
DisplayState display;

// One whole line at a time: the server thread writes to the log as well.
void logLine(const std::string& line) { std::cout << (line + "\n") << std::flush; }

void reportStoppedServer(std::uint16_t port) {
  display.failureReported = true;
  const std::string text =
      portInUse(port) ? portInUseText(port)
                      : "Kelvane cannot listen on port " + std::to_string(port) +
                            " and serves nothing; the log (Log... in the tray menu) says why.";
  logLine(text);
  display.noticeOpen = true;
  MessageBoxA(mainWindow, text.c_str(), "Kelvane", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
  display.noticeOpen = false;
}

}  // namespace

void startTrayStatus(const ServedSource& source, const DiscoveryCounter* counter) {
  display.source = source;
  display.counter = counter;
  SetTimer(mainWindow, IDT_TRAY_STATUS, kRefreshMilliseconds, nullptr);
  refreshTrayStatus();
}

void refreshTrayStatus() {
  if (display.noticeOpen) return;
  ServerController& controller = ServerController::instance();
  const std::uint16_t port = controller.currentPort();
  const bool serving = controller.hasServerThread();
  const std::string phrase =
      servedPhrase(display.source, display.counter ? display.counter->monitorsFound() : -1);
  const std::string tip = trayTip(port, phrase, serving);
  if (tip != display.tip) {
    display.tip = tip;
    setTrayTip(tip);
  }
  if (serving) {
    const std::string line = "Serving on port " + std::to_string(port) + ": " + phrase;
    if (line != display.logged) {
      display.logged = line;
      logLine(line);
    }
  } else if (!display.failureReported) {
    display.logged.clear();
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
