#include "app/posix/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/posix/temporary_folder.h"
#include "app/program_files.h"

namespace kelvane {

bool redirectStandardOutputTo(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno == ELOOP ? "it is a symbolic link, which is not followed" : std::strerror(errno);
    return false;
  }
  if (::dup2(fd, STDOUT_FILENO) < 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::close(fd);
  // As a file opened with "w" would be; a stream that began on a terminal is line
  // buffered. Nothing has been written to stdout yet, so the mode may still change.
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  return true;
}

bool openLogFile(std::string* path, std::string* error) {
  const TemporaryFolder folder = chooseTemporaryFolder();
  *path = logPathIn(folder.path);
  if (folder.isSharedTmpFallback && !ensurePrivateFolder(folder.path, ::getuid(), error)) {
    return false;
  }
  return redirectStandardOutputTo(*path, error);
}

}  // namespace kelvane
