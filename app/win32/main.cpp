// kelvane.exe: the tray program. It has no visible window: a hidden main window owns the tray
// icon and its menu, standard output goes to the log file, and the server runs on threads of
// its own until the user chooses Exit.
#include <windows.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "app/bounded_log.h"
#include "app/startup.h"
#include "app/win32/log_file.h"
#include "app/win32/registry_settings_store.h"
#include "app/win32/tray_icon.h"
#include "app/win32/tray_state.h"
#include "app/win32/window_proc.h"
#include "server/server_controller.h"

namespace {

// A setting that keeps the server from starting: the user is told in the log and in a
// message box, the icon goes, and the program ends with code 1.
int failStartup(const std::string& error) {
  std::cout << error << std::endl;
  std::cerr << error << std::endl;
  kelvane::win32::deleteTrayIcon();
  MessageBoxA(nullptr, error.c_str(), "Kelvane", MB_OK | MB_ICONERROR);
  return 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace kelvane::win32;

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

  kelvane::StartupOptions startup;
  startup.platform = "WIN";
  // This build has no MQTT client: a broker setting is only noted in the log.
  startup.publishing = kelvane::PublishingOptions{};
  const kelvane::StartupResult started =
      kelvane::startServer(registrySettings(), kelvane::ServerController::instance(), startup);
  if (!started.started()) return failStartup(started.error);
  currentPort = started.port;

  MSG message = {};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
