// The hidden main window: its class and its window procedure (the tray menu is in
// tray_menu.h).
// User-interface thread only.
#pragma once

#include <windows.h>

namespace kelvane::win32 {

// Registers the window class "Kelvane" (CS_DBLCLKS, icon 108, arrow cursor, white
// background). Returns false when registration fails.
bool registerMainWindowClass();

// Creates the hidden main window (never shown) into mainWindow; its creation builds trayMenu.
void createMainWindow();

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kelvane::win32
