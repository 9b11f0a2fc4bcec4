// A file put in place whole: written under a temporary name in its folder, then moved to its
// name only if nothing has that name yet, so that a program watching the folder (a sync
// client, Garmin Express) never sees half a file and nothing there is ever overwritten. The
// platform's move (posix/: a hard link, then the temporary name removed; win32/: MoveFileEx
// without replacing) makes the "only if new" part.
//
// Safe from any thread (each call is independent).
#pragma once

#include <string>

namespace kelvane::upload {

enum class NewFileResult { Written, Exists, Failed };

// Writes content to path (UTF-8); *error is the system's reason when Failed.
NewFileResult writeNewFile(const std::string& path, const std::string& content, std::string* error);

// Platform: moves from to to unless to exists (then Exists, from left in place).
NewFileResult moveWithoutReplacing(const std::string& from, const std::string& to,
                                   std::string* error);

}  // namespace kelvane::upload
