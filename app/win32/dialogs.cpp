#include "app/win32/dialogs.h"

#include <shellapi.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "app/port_entry.h"
#include "app/program_paths.h"
#include "app/server_port_move.h"
#include "app/win32/registry_settings_store.h"
#include "app/win32/resource.h"
#include "app/win32/tray_state.h"
#include "app/win32/tray_status_display.h"
#include "server/server_controller.h"

namespace kelvane::win32 {

namespace {

// Moves the dialog, unsized and on top, to the middle of the desktop window.
void centreOnDesktop(HWND dialog) {
  RECT desktop = {};
  RECT own = {};
  GetWindowRect(GetDesktopWindow(), &desktop);
  GetWindowRect(dialog, &own);
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  RECT target = {};
  CopyRect(&target, &desktop);
  OffsetRect(&target, ((desktop.right - desktop.left) - width) / 2,
             ((desktop.bottom - desktop.top) - height) / 2);
  SetWindowPos(dialog, HWND_TOP, target.left, target.top, 0, 0, SWP_NOSIZE);
}

// With the program the user has for .rtf documents: WordPad by name is not on every Windows.
void openHelpDocument() {
  const std::string document = exeDirectory() + "\\help.rtf";
  // Nothing is reported when the document cannot be opened.
  ShellExecuteA(mainWindow, "open", document.c_str(), nullptr, "", SW_SHOW);
}

// The entry field holds at most 9 characters (a buffer of 10).
constexpr int kEntryBufferSize = 10;

// Applies the entry; false when the dialog stays open for another entry (not a port, or a
// port the server cannot listen on: it serves on where it was and nothing is stored).
bool applyPortEntry(HWND dialog) {
  char entry[kEntryBufferSize] = {};
  const UINT length = GetDlgItemTextA(dialog, IDC_PORT_EDIT, entry, kEntryBufferSize);
  std::string refusal;
  const PortEntryVerdict verdict = kelvane::applyPortEntry(
      std::string_view(entry, length), currentPort, registrySettings(),
      [](std::uint16_t port) {
        return moveServerToPort(ServerController::instance(), trayListenAddress(), port);
      },
      std::cout, &refusal);
  // The tray's status follows a server that listens again after a failed pass.
  if (verdict == PortEntryVerdict::NewPort) restartServerIfStopped();
  if (verdict == PortEntryVerdict::Invalid) {
    MessageBoxA(dialog, kNotValidPortText, kNotValidPortCaption, MB_OK | MB_ICONWARNING);
    return false;
  }
  if (verdict == PortEntryVerdict::Refused) {
    const std::string text = refusal + ".\nKelvane stays on port " + std::to_string(currentPort) +
                             " and keeps it; choose another port.";
    MessageBoxA(dialog, text.c_str(), "Kelvane", MB_OK | MB_ICONWARNING);
    return false;
  }
  return true;
}

}  // namespace

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: centreOnDesktop(dialog); return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id != IDOK && id != IDCANCEL) return FALSE;
      EndDialog(dialog, id);
      if (id == IDCANCEL) openHelpDocument();
      return TRUE;
    }
    default: return FALSE;
  }
}

INT_PTR CALLBACK AttributesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      centreOnDesktop(dialog);
      SetDlgItemTextA(dialog, IDC_PORT_EDIT, std::to_string(currentPort).c_str());
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (applyPortEntry(dialog)) EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

}  // namespace kelvane::win32
