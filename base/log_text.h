// Values from outside the program (settings, a recording's header, options) as they go into
// a log line: cut to a length that keeps the line short, saying so, and kept on the one line.
// The log's size bound counts on every line being short. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

// The most bytes of a value a log line quotes; more than any sane setting or name needs.
inline constexpr std::size_t kMostLoggedValueBytes = 256;

// value with control characters (line ends among them) as '?'; when longer than most, cut
// there (never inside a UTF-8 character) and followed by "... (N bytes in all, cut)".
std::string loggedValue(std::string_view value, std::size_t most = kMostLoggedValueBytes);

}  // namespace kelvane
