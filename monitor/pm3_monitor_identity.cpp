// Reading who a monitor is: one exchange of the standard version and serial commands.
#include "monitor/pm3_monitor.h"
#include "monitor/reply_reader.h"
#include "sdk/csafe_protocol.h"

namespace kelvane {

MonitorIdentity PM3Monitor::readIdentity() {
  exchange({csafe::kGetVersion, csafe::kGetSerial}, "readIdentity tkcmdsetCSAFE_command");
  MonitorIdentity identity;
  // A reply is a code, a byte count and the data, for each command answered, in order.
  std::size_t i = 0;
  while (i + 1 < responseLength && i + 1 < kBufferElements) {
    const std::uint32_t code = responseData[i];
    const std::size_t count = responseData[i + 1];
    const std::size_t data = i + 2;
    if (data + count > responseLength || data + count > kBufferElements) break;
    if (code == csafe::kGetVersion && count >= csafe::kVersionBytes) {
      identity.model = static_cast<int>(responseData[data + csafe::kVersionModelIndex] & 0xFF);
    } else if (code == csafe::kGetSerial) {
      for (std::size_t k = 0; k < count; ++k) {
        const char c = static_cast<char>(responseData[data + k] & 0xFF);
        if (c >= '0' && c <= '9') identity.serial += c;
      }
    }
    i = data + count;
  }
  return identity;
}

}  // namespace kelvane
