#include "app/win32/log_file.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/bounded_log.h"
#include "app/win32/tray_state.h"

namespace kelvane::win32 {

namespace {
constexpr char kLogFileName[] = "Kelvane.Log";

// The C runtime's file cannot be renamed while it is open: stdout is parked on NUL for the
// move and then reopened (emptied) on logPath. When the move fails the file is emptied all
// the same, so the bound holds.
bool startLogAfresh(std::string* error) {
  const std::string previous = previousLogPath(logPath);
  std::freopen("NUL", "w", stdout);
  const bool moved = MoveFileExA(logPath, previous.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!moved) *error = "cannot move it (error " + std::to_string(GetLastError()) + ")";
  if (!std::freopen(logPath, "w", stdout)) {
    *error = "cannot open it afresh";
    return false;
  }
  return moved;
}

}  // namespace

bool redirectStandardOutputToLog(std::uint64_t maxBytes) {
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
  if (std::freopen(logPath, "w", stdout) == nullptr) return false;
  boundStandardOutput(maxBytes, previousLogPath(logPath), startLogAfresh);
  return true;
}

}  // namespace kelvane::win32
