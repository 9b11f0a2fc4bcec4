#include "sdk/usb/usb_error_codes.h"

namespace kelvane::usb {

const char* usbErrorText(std::int16_t code) {
  switch (code) {
    case kUsbNotInitialised: return "USB driver not initialised";
    case kUsbNoHidLibrary: return "The HID library did not start";
    case kUsbNoSuchUnit: return "No performance monitor with this unit number";
    case kUsbDeviceGone: return "Performance monitor unplugged or not answering the USB bus";
    case kUsbPermissionDenied:
      return "Permission denied opening the performance monitor: install the udev rule "
             "70-kelvane-ergometer.rules (see the README)";
    case kUsbDeviceInUse:
      return "The performance monitor is in use by another program; close it and try again";
    case kUsbOpenFailed: return "The performance monitor cannot be opened (see the log)";
    case kUsbTimeout: return "No reply from the performance monitor in time";
    case kUsbMalformedReply: return "Malformed CSAFE reply from the performance monitor";
    case kUsbReplyTooLong: return "CSAFE reply longer than the response buffer";
    case kUsbFrameRejected: return "The performance monitor rejected the CSAFE frame";
    case kUsbBadCommand: return "Malformed CSAFE command frame";
    case kUsbNotReady: return "The performance monitor is not ready; it is asked again shortly";
    default: return nullptr;
  }
}

}  // namespace kelvane::usb
