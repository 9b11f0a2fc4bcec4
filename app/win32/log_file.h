// The log file: standard output reopened onto "Kelvane.Log" in the user's temporary folder,
// emptied at each start and readable by other programs while Kelvane writes it, bounded by
// logMaxBytes (see app/bounded_log.h: past it the file moves to Kelvane.Log.1 and starts
// afresh). The user's temporary folder is the user's own, so the file is private to them.
// Called once, on the user-interface thread, before any other thread exists.
#pragma once

#include <cstdint>

namespace kelvane::win32 {

// Builds logPath, reopens standard output onto it and bounds it to maxBytes. Returns false
// when the path does not fit logPath or the file cannot be opened; standard output is then
// unusable.
bool redirectStandardOutputToLog(std::uint64_t maxBytes);

}  // namespace kelvane::win32
