// kelvane --list-monitors: every performance monitor on the USB bus with its model, serial
// number and path, and whether it can be opened (and why not). Found as the USB backend finds
// them, through a transport of its own; the caller's thread, before the server starts.
#pragma once

#include <ostream>

#include "sdk/usb/hid_transport.h"

namespace kelvane::usb {

// Writes the list to out; returns the program's exit status (0, or 1 when the HID library
// cannot start, said on out).
int listMonitors(HidTransport& transport, std::ostream& out);

}  // namespace kelvane::usb
