// The USB backend's own SDK result codes and their texts (tkcmdsetUSB_get_error_text).
// Negative like a driver's, in a block of their own (the simulated ergometer has -103xx).
// Pure data; any thread.
#pragma once

#include <cstdint>

namespace kelvane::usb {

// A command or discovery before tkcmdsetDDI_init / tkcmdsetCSAFE_init_protocol.
constexpr std::int16_t kUsbNotInitialised = -10401;
// The HID library did not start (kelvane --list-monitors; the backend then finds no monitor).
constexpr std::int16_t kUsbNoHidLibrary = -10402;
// A command to a unit number that the latest discovery gave no monitor.
constexpr std::int16_t kUsbNoSuchUnit = -10403;
// The monitor is gone: unplugged, or a read or write failed.
constexpr std::int16_t kUsbDeviceGone = -10404;
// The monitor was found but the user may not open it (Linux: the udev rule is missing).
constexpr std::int16_t kUsbPermissionDenied = -10405;
// Another program holds the monitor (the maker's own software, while it runs).
constexpr std::int16_t kUsbDeviceInUse = -10406;
// The monitor was found but could not be opened for another reason (see the log).
constexpr std::int16_t kUsbOpenFailed = -10407;
// No whole reply frame within the reply time-out.
constexpr std::int16_t kUsbTimeout = -10408;
// A reply frame that is garbled (checksum, stuffing, flags).
constexpr std::int16_t kUsbMalformedReply = -10409;
// A reply with more elements than the response capacity the caller gave.
constexpr std::int16_t kUsbReplyTooLong = -10410;
// The monitor answered that it rejected the frame (or that it arrived bad, twice).
constexpr std::int16_t kUsbFrameRejected = -10411;
// A command that is empty, holds an element above 255 or does not fit one frame.
constexpr std::int16_t kUsbBadCommand = -10412;
// The monitor answered "not ready" to the frame until the reply time-out.
constexpr std::int16_t kUsbNotReady = -10413;

// The name of the udev rule file that lets a desktop user open the monitors.
constexpr const char* kUdevRuleFile = "70-kelvane-ergometer.rules";

// The text for one of the codes above, or nullptr for any other code.
const char* usbErrorText(std::int16_t code);

}  // namespace kelvane::usb
