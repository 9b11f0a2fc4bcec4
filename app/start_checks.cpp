#include "app/start_checks.h"

#include <sstream>

#include "app/settings/access_settings.h"
#include "app/settings/number_setting.h"
#include "app/settings/port_setting.h"
#include "server/port_probe.h"

namespace kelvane {

StartCheck checkBeforeStart(SettingsStore& store, const std::optional<std::uint16_t>& portOption) {
  StartCheck check;
  try {
    checkNumberSettings(store);
  } catch (const SettingRefused& refused) {
    check.problem = refused.what();
    return check;
  }
  AccessSettings access;
  std::string accessError;
  std::ostringstream unused;
  // A listen address that is not one is the start's own error to report, later.
  if (!readAccessSettings(store, &access, &accessError, unused)) return check;
  const std::uint16_t port = portOption ? *portOption : portToServe(readPortSetting(store));
  const PortProbe probe = probeListenPort(access.listenAddress, port);
  if (probe.verdict != PortProbe::Verdict::Free) {
    check.portTaken = true;
    check.problem = describeListenProblem(probe, port, access.listenAddress);
  }
  return check;
}

}  // namespace kelvane
