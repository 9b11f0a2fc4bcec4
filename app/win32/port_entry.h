// What the Attributes dialog makes of the text in its port field. Pure; any thread.
#pragma once

#include <string>

namespace kelvane::win32 {

struct PortEntry {
  enum class Kind {
    Empty,    // nothing entered: nothing changes
    Invalid,  // not a port: the user is told, nothing changes
    Port,     // a port from 1 to 65535, in port
  };
  Kind kind = Kind::Empty;
  int port = 0;
};

// A decimal number from 1 to 65535, white space around it allowed.
PortEntry parsePortEntry(const std::string& text);

}  // namespace kelvane::win32
