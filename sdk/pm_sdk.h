// The five performance-monitor SDK functions the monitor layer calls, declared by us.
//
// Conventions, for every function here:
//  - The result is a 16-bit signed code: 0 is success; negative values are the driver's own
//    error codes, whose text tkcmdsetUSB_get_error_text gives. (-10201 is also treated as
//    success by the monitor layer.)
//  - The caller owns every buffer it passes; nothing is kept after the call returns.
//  - Command and response arrays hold one CSAFE byte per 32-bit element; the response
//    capacity is in elements.
//  - Each call forwards to the backend installed for the process (sdk/sdk_backend.h); with
//    none installed, every call returns kNoDriverInstalled.
// Calls come from the data thread, one at a time, unless the installed backend takes concurrent
// commands (SdkBackend::takesConcurrentCommands): then the data thread's workers call
// tkcmdsetCSAFE_command for different units at once. The functions add no locking.
#pragma once

#include <cstdint>

namespace kelvane {
// Our own result code for "no backend installed"; outside the range the drivers use.
constexpr std::int16_t kNoDriverInstalled = -30001;
}  // namespace kelvane

std::int16_t tkcmdsetDDI_init();
std::int16_t tkcmdsetCSAFE_init_protocol(std::uint16_t timeoutMs);
std::int16_t tkcmdsetDDI_discover_pm3s(const char* productName, std::uint16_t startAddress,
                                       std::uint16_t* unitCount);
std::int16_t tkcmdsetCSAFE_command(std::uint16_t unit, std::uint16_t commandLength,
                                   std::uint32_t* commandData, std::uint16_t* responseLength,
                                   std::uint32_t* responseData);
std::int16_t tkcmdsetUSB_get_error_text(std::int16_t code, char* text, std::uint16_t textLength);
