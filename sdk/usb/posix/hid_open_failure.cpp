// Linux: hidraw's open() failed; its errno is not kept by hidapi, so the device node is
// asked again.
#include <unistd.h>

#include <cerrno>

#include "sdk/usb/hidapi_transport.h"
#include "sdk/usb/posix/errno_open_failure.h"

namespace kelvane::usb {

HidOpenFailure classifyOpenFailure(const std::string& path, const std::string& /*hidapiError*/) {
  if (::access(path.c_str(), R_OK | W_OK) == 0) return HidOpenFailure::Other;
  return openFailureOfErrno(errno);
}

HidOpenFailure openFailureOfErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return HidOpenFailure::PermissionDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO: return HidOpenFailure::NotFound;
    case EBUSY: return HidOpenFailure::InUse;
    default: return HidOpenFailure::Other;
  }
}

}  // namespace kelvane::usb
