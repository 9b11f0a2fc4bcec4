// A file only its user may read, created afresh and only ever appended to: the workout log's
// file of one workout. Each append is one write of whole lines, so a process killed between
// two appends leaves every line before intact. The platform's file (posix/, win32/) makes
// it: mode 0600, never through a symbolic link, and locked while open on POSIX; in the
// user's own profile folder, undeletable while open, on Windows.
//
// Not thread-safe: one owner (the data thread) appends.
#pragma once

#include <memory>
#include <string>

namespace kelvane::workouts {

class PrivateFile {
 public:
  virtual ~PrivateFile() = default;
  // Appends text whole; false with *error set (the system's reason) when it cannot.
  virtual bool append(const std::string& text, std::string* error) = 0;
  // Asks the system to put what was appended on the disk (at a workout's end).
  virtual void sync() = 0;
};

// Creates path, which must not exist yet; nullptr with *error set when it cannot (the file
// exists, the folder is not writable, ...).
std::unique_ptr<PrivateFile> createPrivateFile(const std::string& path, std::string* error);

// Whether a PrivateFile of any process has path open for writing now (POSIX: the writer's
// lock; on Windows the writer's handle itself refuses deletion, so this is false there).
bool isBeingWritten(const std::string& path);

// Makes folder and the folders above it that are missing, the new ones for the user only.
bool makePrivateFolder(const std::string& folder, std::string* error);

}  // namespace kelvane::workouts
