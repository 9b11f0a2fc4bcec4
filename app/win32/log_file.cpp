#include "app/win32/log_file.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/win32/tray_state.h"

namespace kelvane::win32 {

namespace {
constexpr char kLogFileName[] = "Kelvane.Log";
}

bool redirectStandardOutputToLog() {
  const DWORD folderLength = GetTempPathA(sizeof(logPath), logPath);
  // A temporary folder too long for the path buffer gets no truncated log path: that would
  // name some other file.
  if (folderLength == 0 || folderLength + sizeof(kLogFileName) > sizeof(logPath)) {
    logPath[0] = '\0';
    return false;
  }
  std::memcpy(logPath + folderLength, kLogFileName, sizeof(kLogFileName));
  // The C runtime opens it without a sharing restriction, so the log can be read (with
  // "Log...", or any viewer) while the program runs.
  return std::freopen(logPath, "w", stdout) != nullptr;
}

}  // namespace kelvane::win32
