// The tray program's --help text: the console's options that the tray program takes.
#pragma once

#include <string>

namespace kelvane::win32 {

std::string trayUsageText();

}  // namespace kelvane::win32
