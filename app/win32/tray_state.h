// Process-wide state of the tray program: the handles and values that the entry point, the
// window procedure and the dialogs share. Everything here belongs to the user-interface thread
// (the process's first thread); no other thread may touch it.
#pragma once

#include <windows.h>
// shellapi.h builds on the types of windows.h.
#include <shellapi.h>

#include <cstdint>

namespace kelvane::win32 {

// Stored at start; the dialogs are loaded from it.
extern HINSTANCE appInstance;
// The hidden main window: owner of the tray icon, the popup menu, the dialogs and shell calls.
extern HWND mainWindow;
// The popup menu, built when the main window is created.
extern HMENU trayMenu;
// Filled once by initTrayIcon; used to add, re-add and delete the icon.
extern NOTIFYICONDATAA trayIconData;
// The number the system gave the shell's "TaskbarCreated" broadcast.
extern UINT taskbarCreatedMessage;
// Full path of the log file (the temporary folder plus "Kelvane.Log").
extern char logPath[256];
// The port as last read from or written to the registry, as stored (it may exceed 65535).
extern std::uint32_t currentPort;

}  // namespace kelvane::win32
