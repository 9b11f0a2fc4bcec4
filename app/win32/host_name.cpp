#include <windows.h>

#include <string>

#include "app/host_name.h"

namespace kelvane {

std::string hostStationName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size) || size == 0) return "kelvane";
  return std::string(name, size);
}

}  // namespace kelvane
