#include <limits.h>
#include <unistd.h>

#include <string>

#include "app/host_name.h"

namespace kelvane {

std::string hostStationName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "kelvane";
  return name;
}

}  // namespace kelvane
