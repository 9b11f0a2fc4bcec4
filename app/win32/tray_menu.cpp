// The tray menu: its items, the commands they run, and the right click that opens it.
#include "app/win32/tray_menu.h"

#include <shellapi.h>

#include <string>

#include "app/win32/dialogs.h"
#include "app/win32/resource.h"
#include "app/win32/tray_icon.h"
#include "app/win32/tray_state.h"
#include "app/win32/tray_status_display.h"

namespace kelvane::win32 {

namespace {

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

}  // namespace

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

}  // namespace kelvane::win32
