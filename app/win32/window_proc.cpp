#include "app/win32/window_proc.h"

#include <shellapi.h>

#include <string>

#include "app/win32/dialogs.h"
#include "app/win32/resource.h"
#include "app/win32/tray_icon.h"
#include "app/win32/tray_state.h"
#include "app/win32/tray_status_display.h"
#include "server/server_controller.h"

namespace kelvane::win32 {

namespace {

constexpr char kClassName[] = "Kelvane";
constexpr char kWindowTitle[] = "Kelvane";

// The menu's items, their texts and their order are fixed: users and the help know them so.
HMENU buildTrayMenu() {
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, IDM_ABOUT, "About...");
  AppendMenuA(menu, MF_STRING, IDM_ATTRIBUTES, "Attributes...");
  AppendMenuA(menu, MF_STRING, IDM_LOG, "Log...");
  AppendMenuA(menu, MF_STRING, IDM_EXIT, "Exit");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, IDM_DASHBOARD, "Open dashboard");
  return menu;
}

void openLogFile() {
  const std::string quoted = std::string("\"") + logPath + "\"";
  // A failure (no program for .Log files, say) is not reported: the menu simply does nothing.
  ShellExecuteA(mainWindow, "open", quoted.c_str(), "", "", SW_SHOW);
}

// The dashboard in the user's default browser, at the port served now.
void openDashboard() {
  const std::string address = dashboardAddress();
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(mainWindow, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {  // the shell's way of saying it failed
    const std::string text = "No web browser could be started. The dashboard is at " + address;
    MessageBoxA(mainWindow, text.c_str(), "Kelvane", MB_OK | MB_ICONINFORMATION);
  }
}

void runMenuCommand(UINT_PTR command) {
  switch (command) {
    case IDM_EXIT:
      deleteTrayIcon();
      PostQuitMessage(0);
      break;
    case IDM_ABOUT:
      DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_ABOUTBOX), mainWindow, AboutDialogProc, 0);
      break;
    case IDM_ATTRIBUTES:
      DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_ATTRIBUTES), mainWindow,
                      AttributesDialogProc, 0);
      break;
    case IDM_LOG: openLogFile(); break;
    case IDM_DASHBOARD: openDashboard(); break;
    default:  // the menu was dismissed without a choice
      break;
  }
}

void onTrayIcon(WPARAM iconId, LPARAM mouseMessage) {
  if (iconId == TRAY_ICON_ID) SetForegroundWindow(mainWindow);
  if (mouseMessage != WM_RBUTTONDOWN) return;  // a left click, or any other mouse event

  // The menu opens on the press, not on the release.
  POINT cursor = {};
  GetCursorPos(&cursor);
  // Foreground first: otherwise the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(mainWindow);
  const UINT_PTR command = static_cast<UINT_PTR>(TrackPopupMenu(
      trayMenu, TPM_RETURNCMD | TPM_NONOTIFY, cursor.x, cursor.y, 0, mainWindow, nullptr));
  SendMessageA(mainWindow, WM_NULL, 0, 0);
  runMenuCommand(command);
}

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
