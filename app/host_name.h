// This computer's name, as the operating system gives it (one file per platform).
#pragma once

#include <string>

namespace kelvane {

// This computer's name, the default station name of publishing; "kelvane" without one.
std::string hostStationName();

}  // namespace kelvane
