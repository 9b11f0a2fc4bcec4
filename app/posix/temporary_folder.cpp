/*
 * Picks a folder path from the environment and, as a separate step, makes and checks a folder on
 * disk. Choosing touches no file system, so a result flagged true still has to go through
 * ensurePrivateFolder.
 */
#include "app/posix/temporary_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelvane {
namespace {

std::string nonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

TemporaryFolder chooseTemporaryFolder() {
  std::string folder = nonEmptyVariable("TMPDIR");
  if (!folder.empty()) return {folder, false};
  folder = nonEmptyVariable("XDG_RUNTIME_DIR");
  if (!folder.empty()) return {folder, false};
  return {"/tmp/kelvane-" + std::to_string(getuid()), true};
}

bool ensurePrivateFolder(const std::string& path, uid_t owner, std::string* error) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  // lstat describes a link itself, not its target, so a link at path fails the S_ISDIR test below
  // even when it points to a folder.
  if (::lstat(path.c_str(), &info) != 0) {
    *error = "cannot examine the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = path + " is not a folder (it may be a symbolic link); not using it";
    return false;
  }
  if (info.st_uid != owner) {
    *error = "the folder " + path + " belongs to another user; not using it";
    return false;
  }
  return true;
}

}  // namespace kelvane
