// The log file: standard output reopened onto "Kelvane.Log" in the user's temporary folder,
// emptied at each start and readable by other programs while Kelvane writes it.
// Called once, on the user-interface thread, before any other thread exists.
#pragma once

namespace kelvane::win32 {

// Builds logPath and reopens standard output onto it. Returns false when the path does not
// fit logPath or the file cannot be opened; standard output is then unusable.
bool redirectStandardOutputToLog();

}  // namespace kelvane::win32
