// The user's temporary folder on Linux, where the log file lives: $TMPDIR when set, else
// $XDG_RUNTIME_DIR when set, else a folder of the user's own in /tmp, kelvane-<uid>. A
// fixed name in a shared /tmp would let another user take the place first, so that
// folder is made with mode 0700 and used only when it is a real folder of this user's.
// Called from the shell's thread at start-up.
#pragma once

#include <sys/types.h>

#include <string>

namespace kelvane {

struct TemporaryFolder {
  std::string path;
  bool isSharedTmpFallback;  // the folder in /tmp, which must be checked before use
};

// Chooses the folder from the environment (empty variables count as not set).
TemporaryFolder chooseTemporaryFolder();

// Makes the folder at path with mode 0700 when it is missing, then checks that it is a
// folder (not a symbolic link) belonging to owner. false with a reason in *error when it
// cannot be used.
bool ensurePrivateFolder(const std::string& path, uid_t owner, std::string* error);

}  // namespace kelvane
