// Log lines about one client, as the server writes them: "client <id> <event>" with the id
// the address of the library's connection object. Server thread.
#pragma once

#include <string>

#include "service/connection_handle.h"

namespace kelvane {

// The address of the library's connection object, as the log lines name a client: upper-case
// hexadecimal without prefix, zero-padded to the width of a pointer.
std::string connectionId(const ConnectionHandle& connection);

// "client <id> <event>" and a line break to standard output (flushed: it is the log file)
// and to the debugger output.
void writeClientLine(const ConnectionHandle& connection, const std::string& event);

}  // namespace kelvane
