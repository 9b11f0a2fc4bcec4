// The tray menu: About..., Attributes..., Log..., Exit and Open dashboard, and what each does.
// User-interface thread only.
#pragma once

#include <windows.h>

namespace kelvane::win32 {

// The popup menu, its items in their fixed order (trayMenu holds it from the window's creation).
HMENU buildTrayMenu();

// Carries out one of the menu's commands (IDM_*); anything else (the menu dismissed) is ignored.
void runMenuCommand(UINT_PTR command);

// The tray icon's mouse message: a right press opens the menu and runs what is chosen.
void onTrayIcon(WPARAM iconId, LPARAM mouseMessage);

}  // namespace kelvane::win32
