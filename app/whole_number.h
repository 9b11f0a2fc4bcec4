// Reading a whole number typed by a person or kept in a settings file: decimal digits only,
// with white space allowed around them. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/ascii_text.h"

namespace kelvane {

// The value of text when, once trimmed, it is one or more decimal digits (no sign, no
// inner space) whose value is at most max; otherwise nullopt. Leading zeros are allowed.
std::optional<std::uint64_t> parseWholeNumber(std::string_view text, std::uint64_t max);

}  // namespace kelvane
