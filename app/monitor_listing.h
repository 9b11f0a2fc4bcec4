// kelvane --list-monitors: the performance monitors on the USB bus now, listed without
// starting the server. The shell's thread.
#pragma once

#include <ostream>

namespace kelvane {

// Lists the monitors on the USB bus to out; returns the program's exit status.
int listUsbMonitors(std::ostream& out);

}  // namespace kelvane
