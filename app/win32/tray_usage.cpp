#include "app/win32/tray_usage.h"

namespace kelvane::win32 {

// Shown in a message box, in a proportional font: one option to a line, no columns.
std::string trayUsageText() {
  return "Usage: kelvane.exe [options]\n"
         "\n"
         "Kelvane serves the performance monitors on USB to web pages, at "
         "http://localhost:PORT/ (the dashboard) and ws://localhost:PORT/pm3, from its icon in "
         "the notification area. The options hold for this run only:\n"
         "\n"
         "--port N:  listen on port N (1 to 65535); the stored port is kept\n"
         "--simulate [SPEC]:  serve the simulated ergometer rowing SPEC (alone: the default "
         "scenario), e.g. units=2,workout=2000m,rate=28,pace=1:55\n"
         "--replay FILE:  serve a recording instead of the monitors\n"
         "--speed X:  replay X times as fast (above 0, at most 100)\n"
         "--loop:  start the replay again at its end\n"
         "--record FILE:  write every call to the monitors to FILE, to replay it later\n"
         "--mqtt HOST[:PORT]:  also publish every rower's data to this MQTT broker (port 1883 "
         "unless given; without TLS)\n"
         "--station NAME:  this station's name in the broker's topics\n"
         "--list-monitors:  show the performance monitors on USB and end\n"
         "--help, --version:  show this text, or the version, and end\n"
         "\n"
         "The settings, registry values under HKEY_CURRENT_USER\\Software\\Morwen\\Kelvane, are "
         "described in the help document (About..., then More info).";
}

}  // namespace kelvane::win32
