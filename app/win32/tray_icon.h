// The notification-area icon of the hidden main window. User-interface thread only.
#pragma once

#include <windows.h>

#include <string>

namespace kelvane::win32 {

// Icon 108 at the small icon size (16 x 16 at normal resolution), for the tray and the class.
HICON loadSmallProgramIcon();

// Fills trayIconData for mainWindow: identifier 1001, WM_TRAYICON callbacks, icon 108 and the
// two-line tip. Call once, after the main window exists.
void initTrayIcon();

// Adds the icon described by trayIconData; also used when the shell's taskbar comes back.
// Returns whether the shell took it.
bool addTrayIcon();

// Removes the icon.
void deleteTrayIcon();

// Replaces the tip (at most 127 characters; longer text is cut) in trayIconData and, when the
// icon is there, in the shell.
void setTrayTip(const std::string& tip);

}  // namespace kelvane::win32
