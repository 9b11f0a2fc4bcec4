// SDK start-up and the count of attached monitors.
#include <string>

#include "monitor/pm3_monitor.h"
#include "sdk/csafe_protocol.h"
#include "sdk/pm_sdk.h"

namespace kelvane {

void PM3Monitor::initSdk() {
  checkResult(tkcmdsetDDI_init(), "tkcmdsetDDI_init");
  checkResult(tkcmdsetCSAFE_init_protocol(1000), "tkcmdsetCSAFE_init_protocol");
  discoverUnits();
  initialised = true;
}

void PM3Monitor::discoverUnits() {
  // Each run counts afresh; on an error unitCount keeps the sum of the names before it.
  unitCount = 0;
  for (int model = csafe::kFirstModel; model <= csafe::kLastModel; ++model) {
    const std::string productName = csafe::productNameOf(model);
    std::uint16_t count = 0;
    checkResult(tkcmdsetDDI_discover_pm3s(productName.c_str(), 0, &count),
                "tkcmdsetDDI_discover_pm");
    unitCount = static_cast<std::uint16_t>(unitCount + count);
  }
}

}  // namespace kelvane
