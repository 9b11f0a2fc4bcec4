// The checks of a csafeCommand call's arguments that the backends facing monitors (the
// simulated ergometer, the USB monitors) make before an exchange; each answers a failed
// check with its own result code. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace kelvane {

// The most elements a command may hold, as in the monitor layer's buffers.
inline constexpr std::uint16_t kMaxCommandElements = 64;

// Whether a command can be taken as it stands: the command, the response length and the
// response array are all given, and the command holds 1 to kMaxCommandElements elements,
// each a byte (at most 0xFF). What the bytes say is not looked at.
bool commandArgumentsValid(std::uint16_t commandLength, const std::uint32_t* commandData,
                           const std::uint16_t* responseLength, const std::uint32_t* responseData);

}  // namespace kelvane
