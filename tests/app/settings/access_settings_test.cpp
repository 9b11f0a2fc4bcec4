// The settings listenAddress, allowedHosts and allowedOrigins as the start-up reads them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/settings/access_settings.h"
#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

TEST(AccessSettings, MissingValuesListenEverywhereAndLetInAnyPage) {
  MemorySettingsStore store;
  AccessSettings access;
  std::string error;
  std::ostringstream log;
  ASSERT_TRUE(readAccessSettings(store, &access, &error, log));
  EXPECT_EQ(access.listenAddress, "");
  EXPECT_TRUE(access.policy.allowedHosts.empty());
  EXPECT_TRUE(access.policy.allowedOrigins.empty());
  EXPECT_EQ(access.policy.machineName, localMachineName());
  EXPECT_EQ(
      log.str().rfind("Listening on every interface; hosts let in: localhost, IP addresses", 0), 0u)
      << log.str();
  EXPECT_NE(log.str().find("; pages let in: any\n"), std::string::npos) << log.str();
}

TEST(AccessSettings, StoredValuesAreTrimmedAndSplit) {
  MemorySettingsStore store;
  store.texts[kListenAddressSettingName] = " 127.0.0.1\n";
  store.texts[kAllowedHostsSettingName] = "erg.home.arpa, rowing-pc.local\n";
  store.texts[kAllowedOriginsSettingName] = "https://rowing.example.org http://localhost:8080";
  store.texts[kControlOriginsSettingName] = " https://club.example.org ,\n";
  AccessSettings access;
  std::string error;
  std::ostringstream log;
  ASSERT_TRUE(readAccessSettings(store, &access, &error, log));
  EXPECT_EQ(access.listenAddress, "127.0.0.1");
  EXPECT_EQ(access.policy.allowedHosts,
            (std::vector<std::string>{"erg.home.arpa", "rowing-pc.local"}));
  EXPECT_EQ(access.policy.allowedOrigins,
            (std::vector<std::string>{"https://rowing.example.org", "http://localhost:8080"}));
  EXPECT_EQ(access.policy.controlOrigins, (std::vector<std::string>{"https://club.example.org"}));
  EXPECT_NE(log.str().find("Pages that may direct the monitors: this server's own, "
                           "https://club.example.org\n"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("Listening on 127.0.0.1;"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("erg.home.arpa, rowing-pc.local; pages let in: "
                           "https://rowing.example.org, http://localhost:8080\n"),
            std::string::npos)
      << log.str();
}

TEST(AccessSettings, AListenAddressThatIsNoIpAddressStopsTheStartNamingTheSetting) {
  MemorySettingsStore store;
  store.texts[kListenAddressSettingName] = "localhost";
  AccessSettings access;
  std::string error;
  std::ostringstream log;
  EXPECT_FALSE(readAccessSettings(store, &access, &error, log));
  EXPECT_EQ(error,
            "the setting listenAddress (\"localhost\") is not an IP address; leave it empty to "
            "listen on every interface");
  EXPECT_EQ(log.str(), "");
}

}  // namespace
}  // namespace kelvane::test
