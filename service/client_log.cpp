#include "service/client_log.h"

#include <cstdint>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "service/debug_output.h"
#include "service/endpoint_config.h"

namespace kelvane {

std::string connectionId(const ConnectionHandle& connection) {
  std::ostringstream id;
  id << std::hex << std::uppercase << std::setw(sizeof(void*) * 2) << std::setfill('0')
     << reinterpret_cast<std::uintptr_t>(connectionFrom(connection).get());
  return id.str();
}

void writeClientLine(const ConnectionHandle& connection, const std::string& event) {
  std::ostringstream line;
  line << "client " << connectionId(connection) << ' ' << event << '\n';
  const std::string text = line.str();
  debugOutput(text);
  std::cout << text << std::flush;
}

}  // namespace kelvane
