/*
 * Lists the USB monitors through a transport that lives only for the call.
 */
#include "app/monitor_listing.h"

#include "sdk/usb/hidapi_transport.h"
#include "sdk/usb/monitor_listing.h"

namespace kelvane {

int listUsbMonitors(std::ostream& out) {
  usb::HidapiTransport transport;
  return usb::listMonitors(transport, out);
}

}  // namespace kelvane
