// Where the program's files are: its own folder (for the help document beside it) and
// the log file in the user's temporary folder. The folder lookups are the platform's;
// the rules for the names are shared by every shell. Pure apart from executablePath().
#pragma once

#include <string>

namespace kelvane {

// The log file's fixed name: users, scripts and the uninstaller look for it by this name.
inline constexpr const char* kLogFileName = "Kelvane.Log";
inline constexpr const char* kHelpFileName = "help.rtf";

// The full path of the running program's executable file; empty when it cannot be had.
// Implemented by the platform layer (app/posix/, app/win32/).
std::string executablePath();

// The part of path before its last '/' or '\\'; a path with neither is returned whole.
std::string directoryPart(const std::string& path);

// The folder of the program's executable file, without a trailing separator.
std::string exeDirectory();

// folder joined with fileName; a '/' is put between them unless folder already ends in
// a separator (as a Windows temporary folder does).
std::string pathInFolder(const std::string& folder, const std::string& fileName);

// The log file in the given temporary folder.
inline std::string logPathIn(const std::string& temporaryFolder) {
  return pathInFolder(temporaryFolder, kLogFileName);
}

// The help document beside the program.
inline std::string helpDocumentPath() {
  return pathInFolder(exeDirectory(), kHelpFileName);
}

}  // namespace kelvane
