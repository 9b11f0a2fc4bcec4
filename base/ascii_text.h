// White space in texts typed by a person or kept in settings: the ASCII white space
// characters only, whatever the locale. Pure functions, callable from any thread.
#pragma once

#include <string_view>

namespace kelvane {

// True for the ASCII white space characters: space, tab, line feed, vertical tab, form
// feed, carriage return.
bool isAsciiSpace(char c);

// The text without leading and trailing ASCII white space.
std::string_view trimAsciiSpace(std::string_view text);

}  // namespace kelvane
