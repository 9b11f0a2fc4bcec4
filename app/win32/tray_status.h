// The tray icon's tip: the program's own two lines, then the port and what is served (the
// words the log uses, app/served_source.h), or why nothing is. Pure text building.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane::win32 {

// Whether the server listens, and if not, why.
enum class ListenState { Serving, PortInUse, Stopped };

// The tip for port, serving what describeServedSource says, within the 127 characters the
// shell shows (longer text is cut with "...").
std::string trayTip(std::uint16_t port, const std::string& served, ListenState state);

}  // namespace kelvane::win32
