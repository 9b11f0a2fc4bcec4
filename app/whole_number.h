// Reading a whole number typed by a person or kept in a settings file: decimal digits only,
// with white space allowed around them. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane {

// True for the ASCII white space characters: space, tab, line feed, vertical tab, form
// feed, carriage return.
bool isAsciiSpace(char c);

// The text without leading and trailing ASCII white space.
std::string_view trimAsciiSpace(std::string_view text);

// The value of text when, once trimmed, it is one or more decimal digits (no sign, no
// inner space) whose value is at most max; otherwise nullopt. Leading zeros are allowed.
std::optional<std::uint64_t> parseWholeNumber(std::string_view text, std::uint64_t max);

}  // namespace kelvane
