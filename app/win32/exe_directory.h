// Where the program's own executable lives: help.rtf ships beside it. Any thread.
#pragma once

#include <string>

namespace kelvane::win32 {

// The directory of kelvane.exe, without a trailing separator.
std::string exeDirectory();

}  // namespace kelvane::win32
