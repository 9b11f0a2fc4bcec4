// Windows: hidapi's text holds the system's error code as "open_device: (0x00000005) ...".
// A monitor that another program holds exclusively (the maker's own software, while it runs)
// answers with access denied or a sharing violation.
#include <cstdlib>

#include "sdk/usb/hidapi_transport.h"

namespace kelvane::usb {

HidOpenFailure classifyOpenFailure(const std::string& /*path*/, const std::string& hidapiError) {
  const std::size_t at = hidapiError.find("(0x");
  if (at == std::string::npos) return HidOpenFailure::Other;
  const unsigned long code = std::strtoul(hidapiError.c_str() + at + 3, nullptr, 16);
  switch (code) {
    case 5:   // ERROR_ACCESS_DENIED
    case 32:  // ERROR_SHARING_VIOLATION
      return HidOpenFailure::InUse;
    case 2:     // ERROR_FILE_NOT_FOUND
    case 3:     // ERROR_PATH_NOT_FOUND
    case 1167:  // ERROR_DEVICE_NOT_CONNECTED
      return HidOpenFailure::NotFound;
    default: return HidOpenFailure::Other;
  }
}

}  // namespace kelvane::usb
