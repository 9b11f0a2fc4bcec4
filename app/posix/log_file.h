// The log file: standard output reopened onto Kelvane.Log in the user's temporary folder,
// emptied at each start, readable by the user only (0600), bounded by logMaxBytes (see
// app/bounded_log.h: past it the file moves to Kelvane.Log.1 and starts afresh). The file is
// opened without following a symbolic link, so a link planted at its name cannot make the
// program truncate another file. Called once at start-up, before any other thread exists
// and before anything is written to stdout.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

// Opens path for writing (created with mode 0600, emptied and made 0600 when it exists, a
// symbolic link refused) and makes it the process's standard output, fully buffered as a
// file is. false with the system's reason in *error when it cannot be opened; standard
// output is then left as it was.
bool redirectStandardOutputTo(const std::string& path, std::string* error);

// Chooses the user's temporary folder (checking the private one in /tmp), builds the log
// path into *path, redirects standard output to it and bounds it to maxBytes. false with
// the reason in *error.
bool openLogFile(std::string* path, std::uint64_t maxBytes, std::string* error);

}  // namespace kelvane
