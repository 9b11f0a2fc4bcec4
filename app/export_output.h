// Writing an exported workout to the file --output names, so that the user's file is never
// left half-written: the bytes go to a temporary file beside it, which then takes its name in
// one step (a kill, a full disk or a failed write leaves the old file as it was). A device or
// a pipe (/dev/stdout) is written directly. The shell's thread; any platform.
#pragma once

#include <string>

namespace kelvane {

// True once path holds bytes whole; else false with *error the system's reason.
bool writeFileWhole(const std::string& path, const std::string& bytes, std::string* error);

// Whether path names a file in folder (the workout folder), or folder itself: an export
// must never replace the log's own files.
bool isInFolder(const std::string& path, const std::string& folder);

}  // namespace kelvane
