// The About box (dialog 103) and the Attributes dialog (dialog 111), run modally from the tray
// menu with owner mainWindow. User-interface thread only.
#pragma once

#include <windows.h>

namespace kelvane::win32 {

// OK closes the box; "More info" (IDCANCEL, so also Esc and the close button) closes it and
// opens help.rtf beside the program in WordPad.
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Shows currentPort; OK applies a valid new port (controller, currentPort, registry), shows
// "Not a valid port number" for anything else, and closes.
INT_PTR CALLBACK AttributesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kelvane::win32
