// The simulated ergometer's own SDK result codes and their texts (tkcmdsetUSB_get_error_text).
// Negative like a driver's, in a block of our own. Pure data; any thread.
#pragma once

#include <cstdint>

namespace kelvane::sim {

// Discovery before tkcmdsetDDI_init.
constexpr std::int16_t kDriverNotInitialised = -10310;
// A command before tkcmdsetCSAFE_init_protocol.
constexpr std::int16_t kProtocolNotInitialised = -10311;
// A command to a unit that is unplugged, or that the latest discovery did not find.
constexpr std::int16_t kUnitNotConnected = -10312;
// A command frame that is empty, longer than 64 elements, holds an element above 255, or
// whose byte counts run past its end.
constexpr std::int16_t kMalformedCommand = -10313;
// A reply that would not fit the response capacity the caller gave.
constexpr std::int16_t kReplyTooLong = -10314;
// The monitor refused a frame that programs a workout (a value outside its limits); the
// USB monitors' own refusal is sdk/usb's kUsbFrameRejected.
constexpr std::int16_t kFrameRejected = -10315;

// The text for one of the codes above, or nullptr for any other code.
const char* simErrorText(std::int16_t code);

}  // namespace kelvane::sim
