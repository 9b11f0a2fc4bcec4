#include "app/posix/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/bounded_log.h"
#include "app/posix/temporary_folder.h"
#include "app/program_paths.h"

namespace kelvane {
namespace {

// Opens path as described for redirectStandardOutputTo and puts it at descriptor 1.
bool openOntoStandardOutput(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno == ELOOP ? "it is a symbolic link, which is not followed" : std::strerror(errno);
    return false;
  }
  // A file left by an older version, or made under a looser umask, becomes private too;
  // one that cannot be is not used (it holds the clients' addresses).
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

bool redirectStandardOutputTo(const std::string& path, std::string* error) {
  if (!openOntoStandardOutput(path, error)) return false;
  // As a file opened with "w" would be; a stream that began on a terminal is line
  // buffered. Nothing has been written to stdout yet, so the mode may still change.
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  return true;
}

bool openLogFile(std::string* path, std::uint64_t maxBytes, std::string* error) {
  const TemporaryFolder folder = chooseTemporaryFolder();
  *path = logPathIn(folder.path);
  if (folder.isSharedTmpFallback && !ensurePrivateFolder(folder.path, ::getuid(), error)) {
    return false;
  }
  if (!redirectStandardOutputTo(*path, error)) return false;
  const std::string logPath = *path;
  const std::string previous = previousLogPath(logPath);
  boundStandardOutput(maxBytes, previous, [logPath, previous](std::string* why) {
    // rename replaces the previous file's name itself, never a file a link there points to.
    const bool moved = ::rename(logPath.c_str(), previous.c_str()) == 0;
    if (!moved) *why = std::string("cannot move it: ") + std::strerror(errno);
    std::string openError;
    if (!openOntoStandardOutput(logPath, &openError)) {
      *why = "cannot open it afresh: " + openError;
      return false;
    }
    return moved;
  });
  return true;
}

}  // namespace kelvane
