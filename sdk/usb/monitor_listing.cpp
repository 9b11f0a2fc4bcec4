#include "sdk/usb/monitor_listing.h"

#include <string>

#include "sdk/csafe_protocol.h"
#include "sdk/usb/usb_ergometer.h"
#include "sdk/usb/usb_error_codes.h"

namespace kelvane::usb {

int listMonitors(HidTransport& transport, std::ostream& out) {
  std::string notes;
  UsbErgometer backend(transport, UsbSettings{}, [&notes](const std::string& line) {
    // Only what is not a monitor of ours: the monitors are listed below.
    if (line.find("not a known performance monitor") != std::string::npos) notes += line + "\n";
  });
  std::string error;
  if (!transport.start(&error)) {
    out << "kelvane: " << usbErrorText(kUsbNoHidLibrary) << " (" << error << ")\n";
    return 1;
  }
  backend.ddiInit();
  for (int model = csafe::kFirstModel; model <= csafe::kLastModel; ++model) {
    std::uint16_t count = 0;
    backend.discoverPm3s(csafe::productNameOf(model).c_str(), 0, &count);
  }
  int listed = 0;
  for (const AttachedMonitor& m : backend.monitors()) {
    if (!m.present) continue;
    ++listed;
    out << "PM" << m.model << "  serial "
        << (m.serialNumber.empty() ? std::string("(none)") : m.serialNumber) << "  " << m.path
        << "  "
        << (m.open ? "can be opened"
                   : "cannot be opened: " + m.problem +
                         (m.openCode ? " (code " + std::to_string(m.openCode) + ")" : ""))
        << "\n";
  }
  if (listed == 0) out << "No performance monitor found on USB (vendor id 17a4).\n";
  out << notes;
  return 0;
}

}  // namespace kelvane::usb
