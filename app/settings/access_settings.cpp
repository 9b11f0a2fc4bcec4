#include "app/settings/access_settings.h"

#include <boost/asio/ip/address.hpp>

#include "app/whole_number.h"
#include "base/log_text.h"

namespace kelvane {
namespace {

std::string joined(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += (text.empty() ? "" : ", ") + entry;
  return text;
}

}  // namespace

bool readAccessSettings(SettingsStore& store, AccessSettings* out, std::string* error,
                        std::ostream& log) {
  AccessSettings settings;
  if (std::optional<std::string> stored = store.readText(kListenAddressSettingName)) {
    settings.listenAddress = std::string(trimAsciiSpace(*stored));
  }
  if (!settings.listenAddress.empty()) {
    boost::system::error_code invalid;
    boost::asio::ip::make_address(settings.listenAddress, invalid);
    if (invalid) {
      *error = std::string("the setting ") + kListenAddressSettingName + " (\"" +
               loggedValue(settings.listenAddress) +
               "\") is not an IP address; leave it empty to listen on every interface";
      return false;
    }
  }
  if (std::optional<std::string> stored = store.readText(kAllowedHostsSettingName)) {
    settings.policy.allowedHosts = splitList(*stored);
  }
  if (std::optional<std::string> stored = store.readText(kAllowedOriginsSettingName)) {
    settings.policy.allowedOrigins = splitList(*stored);
  }
  if (std::optional<std::string> stored = store.readText(kControlOriginsSettingName)) {
    settings.policy.controlOrigins = splitList(*stored);
  }
  settings.policy.machineName = localMachineName();

  log << "Listening on "
      << (settings.listenAddress.empty() ? std::string("every interface") : settings.listenAddress)
      << "; hosts let in: localhost, IP addresses"
      << (settings.policy.machineName.empty() ? "" : ", " + settings.policy.machineName)
      << (settings.policy.allowedHosts.empty()
              ? ""
              : ", " + loggedValue(joined(settings.policy.allowedHosts)))
      << "; pages let in: "
      << (settings.policy.allowedOrigins.empty()
              ? "any"
              : loggedValue(joined(settings.policy.allowedOrigins)))
      << std::endl;
  log << "Pages that may direct the monitors: this server's own"
      << (settings.policy.controlOrigins.empty()
              ? ""
              : ", " + loggedValue(joined(settings.policy.controlOrigins)))
      << std::endl;
  *out = settings;
  return true;
}

}  // namespace kelvane
