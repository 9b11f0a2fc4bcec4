// kelvane.exe: the tray program. It has no visible window: a hidden main window owns the tray
// icon and its menu, standard output goes to the log file, and the server runs on threads of
// its own until the user chooses Exit. The command line takes the console program's options
// that make sense here (--port, --simulate, --replay, --record, --mqtt, ...; --help).
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "app/bounded_log.h"
#include "app/command_line.h"
#include "app/monitor_listing.h"
#include "app/program_identity.h"
#include "app/start_checks.h"
#include "app/startup.h"
#include "app/win32/discovery_counter.h"
#include "app/win32/log_file.h"
#include "app/win32/registry_settings_store.h"
#include "app/win32/tray_icon.h"
#include "app/win32/tray_state.h"
#include "app/win32/tray_status_display.h"
#include "app/win32/tray_usage.h"
#include "app/win32/window_proc.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "server/server_controller.h"

namespace {

constexpr int kBadUsageStatus = 2;

// Named in the session's namespace: each user's desktop has its own Kelvane.
constexpr const char* kRunningMutexName = "Local\\Kelvane.Running";

// A setting that keeps the server from starting: the user is told in the log and in a
// message box, the icon goes, and the program ends with code 1.
int failStartup(const std::string& error) {
  std::cout << error << std::endl;
  std::cerr << error << std::endl;
  kelvane::win32::deleteTrayIcon();
  MessageBoxA(nullptr, error.c_str(), "Kelvane", MB_OK | MB_ICONERROR);
  return 1;
}

// What a console program prints goes to the caller's terminal when there is one (a wine
// terminal, a redirected start) and into a message box, as a GUI program has no console.
int tell(const std::string& text, UINT icon, int status) {
  std::cout << text << std::endl;
  MessageBoxA(nullptr, text.c_str(), "Kelvane", MB_OK | icon);
  return status;
}

int refuseUsage(const std::string& error) {
  std::cerr << "kelvane: " << error << std::endl;
  return tell("kelvane: " + error + "\n\nkelvane.exe --help shows the options.", MB_ICONERROR,
              kBadUsageStatus);
}

// What to try when no monitor is found on USB, for the log.
constexpr const char* kNoMonitorAdvice =
    "No performance monitor found on USB. Check its cable (the monitor's own USB port), close "
    "the maker's program or any other one that holds the monitor, then plug it in again: "
    "Kelvane finds it without a restart. kelvane.exe --list-monitors shows what is there.";

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace kelvane::win32;

  // Options first: --help and a bad option end the program before anything else is done.
  kelvane::CommandLine options;
  std::string error;
  if (!kelvane::parseCommandLine(__argc, __argv, &options, &error)) return refuseUsage(error);
  if (options.help) return tell(trayUsageText(), MB_ICONINFORMATION, 0);
  if (options.version) return tell(kelvane::kAboutVersionLine, MB_ICONINFORMATION, 0);
  if (options.listMonitors) {
    std::ostringstream listing;
    const int status = kelvane::listUsbMonitors(listing);
    std::string text = listing.str().empty() ? "No performance monitor on USB." : listing.str();
    if (text.find("No performance monitor") != std::string::npos) {
      text += std::string("\n") + kNoMonitorAdvice;
    }
    return tell(text, status == 0 ? MB_ICONINFORMATION : MB_ICONWARNING, status);
  }
  kelvane::sim::Scenario scenario;
  if (options.simulate && !kelvane::sim::parseScenario(*options.simulate, &scenario, &error)) {
    return refuseUsage("the scenario given with --simulate cannot be used: " + error);
  }

  // One Kelvane per desktop session: a second would add a second icon and empty the log the
  // first one writes. The mutex is the first one's for its life (the handle is never closed).
  CreateMutexA(nullptr, FALSE, kRunningMutexName);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    return tell(
        "Kelvane is already running: its icon is in the notification area. A second "
        "one would share its log and port, so it does not start.",
        MB_ICONINFORMATION, 1);
  }
  // A number setting outside its range stops the start before the log is emptied and before
  // an icon is shown.
  const kelvane::StartCheck check = kelvane::checkBeforeStart(registrySettings(), options.port);
  if (!check.passed() && !check.portTaken) return tell(check.problem, MB_ICONERROR, 1);

  taskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
  appInstance = instance;
  if (!registerMainWindowClass()) return 0;
  createMainWindow();  // a failure goes unnoticed: the program then has no menu
  initTrayIcon();
  addTrayIcon();
  // Before anything logs: no server line may go to the unredirected output. The icon added
  // above stays when this fails.
  std::string logSettingError;
  const std::optional<std::uint64_t> logMaxBytes =
      kelvane::readLogMaxBytes(registrySettings(), &logSettingError);
  if (!redirectStandardOutputToLog(logMaxBytes.value_or(kelvane::kDefaultLogMaxBytes))) return -1;
  // A bad bound is told once the log is there to hold the message.
  if (!logMaxBytes) return failStartup(logSettingError);

  // Pages read the platform from "Started" and match "WIN" exactly.
  const kelvane::StartupOptions startup =
      kelvane::startupOptionsFrom(options, "WIN", kNoMonitorAdvice);
  // Never destroyed: it holds the publisher, which the data thread may feed until the process
  // ends (the broker's last will then says offline).
  auto* started = new kelvane::StartupResult(
      kelvane::startServer(registrySettings(), kelvane::ServerController::instance(), startup));
  if (!started->started()) {
    // A --replay or --record file that cannot be used is bad usage, as in the console.
    const int status = failStartup(started->error);
    return started->badUsage ? kBadUsageStatus : status;
  }
  currentPort = started->port;

  // The monitors found are counted from here on. The data thread looks for them only when a
  // page connects, which the server, just started, cannot have let in yet.
  kelvane::SdkBackend* backend = kelvane::installedSdkBackend();
  const DiscoveryCounter* counter = nullptr;
  if (backend != nullptr) {
    auto* counting = new DiscoveryCounter(*backend);  // lives as long as the process
    kelvane::installSdkBackend(counting);
    counter = counting;
  }
  startTrayStatus(started->source, started->listenAddress, counter);

  MSG message = {};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
