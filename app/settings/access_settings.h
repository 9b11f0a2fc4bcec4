// Where the server listens and who may connect, from the settings "listenAddress",
// "allowedHosts" and "allowedOrigins" (texts; read once at start-up on the shell's thread).
//
//   listenAddress   an IP address to listen on (127.0.0.1, ::1, 192.168.1.20); missing or
//                   empty: every interface, so devices on the local network reach the server
//   allowedHosts    host names let in besides localhost, IP literals and this machine's
//                   name (the Host a page's address names), separated by commas or spaces;
//                   "*" lets in any
//   allowedOrigins  the page origins let in ("https://rowing.example.org"); missing or
//                   empty: any page
//   controlOrigins  further page origins whose pages may direct the monitors (program a
//                   workout, run a race); this server's own pages always may
#pragma once

#include <iostream>
#include <string>

#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"
#include "service/connection_policy.h"

namespace kelvane {

inline constexpr const char* kListenAddressSettingName = settingName("listenAddress");
inline constexpr const char* kAllowedHostsSettingName = settingName("allowedHosts");
inline constexpr const char* kAllowedOriginsSettingName = settingName("allowedOrigins");
inline constexpr const char* kControlOriginsSettingName = settingName("controlOrigins");

struct AccessSettings {
  std::string listenAddress;  // empty: every interface
  ConnectionPolicy policy;
};

// Reads the three settings (and this machine's name) into *out. false, with *error naming
// the setting and its value, when listenAddress is not an IP address; otherwise one line on
// log says where the server listens and whom it lets in.
bool readAccessSettings(SettingsStore& store, AccessSettings* out, std::string* error,
                        std::ostream& log = std::cout);

}  // namespace kelvane
