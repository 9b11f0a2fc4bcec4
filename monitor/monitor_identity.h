// Who a performance monitor is: its model (3, 4, 5 ...) and serial number, as it answers the
// standard CSAFE version and serial commands. Plain data.
#pragma once

#include <string>

namespace kelvane {

struct MonitorIdentity {
  int model = 0;       // 0: the monitor did not say
  std::string serial;  // empty: the monitor did not say
};

}  // namespace kelvane
