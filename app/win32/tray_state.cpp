#include "app/win32/tray_state.h"

#include "server/server_controller.h"

namespace kelvane::win32 {

HINSTANCE appInstance = nullptr;
HWND mainWindow = nullptr;
HMENU trayMenu = nullptr;
NOTIFYICONDATAA trayIconData = {};
UINT taskbarCreatedMessage = 0;
char logPath[256] = {};
std::uint32_t currentPort = ServerController::kDefaultPort;

}  // namespace kelvane::win32
