#include "workouts/private_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvane::workouts {
namespace {

class PosixPrivateFile : public PrivateFile {
 public:
  explicit PosixPrivateFile(int fd) : fd_(fd) {}
  ~PosixPrivateFile() override { ::close(fd_); }

  bool append(const std::string& text, std::string* error) override {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (error) *error = written < 0 ? std::strerror(errno) : "nothing written";
        return false;
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    return true;
  }

  void sync() override { ::fdatasync(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<PrivateFile> createPrivateFile(const std::string& path, std::string* error) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
             S_IRUSR | S_IWUSR);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  // The mode asked for is cut by the umask only, never widened; set it exactly all the same.
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  // Held until the file is closed: the bound of any Kelvane sharing the folder (this one's
  // included) sees that the workout is being written and leaves it.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return std::make_unique<PosixPrivateFile>(fd);
}

bool isBeingWritten(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool makePrivateFolder(const std::string& folder, std::string* error) {
  std::string path;
  std::size_t pos = 0;
  while (pos <= folder.size()) {
    const std::size_t slash = folder.find('/', pos);
    path = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
    pos = slash == std::string::npos ? folder.size() + 1 : slash + 1;
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
      if (error) *error = path + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (error) *error = folder + ": not a folder";
    return false;
  }
  return true;
}

}  // namespace kelvane::workouts
