#include "app/win32/window_proc.h"

#include "app/win32/resource.h"
#include "app/win32/tray_icon.h"
#include "app/win32/tray_menu.h"
#include "app/win32/tray_state.h"
#include "app/win32/tray_status_display.h"

namespace kelvane::win32 {

namespace {

constexpr char kClassName[] = "Kelvane";
constexpr char kWindowTitle[] = "Kelvane";

}  // namespace

bool registerMainWindowClass() {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = appInstance;
  windowClass.hIcon = LoadIconA(appInstance, MAKEINTRESOURCEA(IDI_KELVANE));
  windowClass.hIconSm = loadSmallProgramIcon();
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = CreateSolidBrush(RGB(255, 255, 255));
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = kClassName;
  return RegisterClassExA(&windowClass) != 0;
}

void createMainWindow() {
  mainWindow = CreateWindowExA(0, kClassName, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                               CW_USEDEFAULT, 0, 0, nullptr, nullptr, appInstance, nullptr);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The shell's taskbar was re-created (Explorer restarted): our icon went with the old one.
  if (message == taskbarCreatedMessage && taskbarCreatedMessage != 0) {
    addTrayIcon();
    return 0;
  }
  switch (message) {
    case WM_CREATE: trayMenu = buildTrayMenu(); break;
    case WM_DESTROY: PostQuitMessage(0); break;
    case WM_CLOSE:
      // Closing only hides: the program ends through the menu's Exit alone.
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_NCHITTEST: {
      const LRESULT hit = DefWindowProcA(window, message, wParam, lParam);
      return hit == HTCLIENT ? HTCAPTION : hit;
    }
    case WM_SYSCOMMAND: {
      const WPARAM command = wParam & 0xFFF0;  // the low four bits are the system's own
      if (command == SC_MINIMIZE || command == SC_CLOSE) {
        ShowWindow(window, SW_HIDE);
        return 0;
      }
      break;
    }
    case WM_TRAYICON: onTrayIcon(wParam, lParam); break;
    case WM_TIMER:
      if (wParam == IDT_TRAY_STATUS) refreshTrayStatus();
      break;
    // The menu's commands sent to the window: the installer and the uninstaller end a
    // running copy with Exit.
    case WM_COMMAND: runMenuCommand(LOWORD(wParam)); return 0;
    default: break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace kelvane::win32
