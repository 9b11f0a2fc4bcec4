// Linux: an exclusive advisory lock on the hidraw node, held while the monitor is open. Only
// programs that ask for the lock (another Kelvane) are kept off.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sdk/usb/hidapi_transport.h"
#include "sdk/usb/posix/errno_open_failure.h"

namespace kelvane::usb {
namespace {

class NodeLock : public DeviceClaim {
 public:
  explicit NodeLock(int fd) : fd_(fd) {}
  ~NodeLock() override { ::close(fd_); }  // and with it the lock

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<DeviceClaim> claimDevice(const std::string& path, HidOpenError* error) {
  // Read and write, as hidapi opens it: a node the user may not write is told here, with
  // the system's reason.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    error->failure = openFailureOfErrno(e);
    error->text = std::strerror(e);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    error->failure = e == EWOULDBLOCK ? HidOpenFailure::InUse : HidOpenFailure::Other;
    error->text = e == EWOULDBLOCK ? "another Kelvane program holds the lock on " + path
                                   : std::string("lock: ") + std::strerror(e);
    return nullptr;
  }
  return std::make_unique<NodeLock>(fd);
}

}  // namespace kelvane::usb
