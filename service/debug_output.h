// Debugger output: the channel beside standard output that client log lines and the data
// thread's failure lines also go to. Syslog at debug level on Linux, OutputDebugStringA on
// Windows. Safe to call from any thread.
#pragma once

#include <string>

namespace kelvane {
void debugOutput(const std::string& text);
}  // namespace kelvane
