// Broker addresses, the names topics are made of, and the status texts.
#include "publish/publish_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

struct AddressCase {
  const char* text;
  bool ok;
  const char* host;
  std::uint16_t port;
};

class BrokerAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(BrokerAddress, ReadsHostAndPortOrSaysWhy) {
  std::string host = "unchanged";
  std::uint16_t port = 7;
  std::string error;
  EXPECT_EQ(parseBrokerAddress(GetParam().text, &host, &port, &error), GetParam().ok) << error;
  if (GetParam().ok) {
    EXPECT_EQ(host, GetParam().host);
    EXPECT_EQ(port, GetParam().port);
  } else {
    EXPECT_EQ(host, "unchanged");
    EXPECT_NE(error.find(GetParam().text), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerAddress,
    ::testing::Values(AddressCase{"broker.local", true, "broker.local", 1883},
                      AddressCase{"10.0.0.5:8883", true, "10.0.0.5", 8883},
                      AddressCase{"[::1]", true, "::1", 1883},
                      AddressCase{"[::1]:1884", true, "::1", 1884},
                      AddressCase{"host:65535", true, "host", 65535}, AddressCase{"", false, "", 0},
                      AddressCase{"host:", false, "", 0}, AddressCase{"host:0", false, "", 0},
                      AddressCase{"host:65536", false, "", 0},
                      AddressCase{"host:18x3", false, "", 0}, AddressCase{":1883", false, "", 0},
                      AddressCase{"::1", false, "", 0}, AddressCase{"[::1", false, "", 0},
                      AddressCase{"[::1]x", false, "", 0}, AddressCase{"a b", false, "", 0}),
    [](const ::testing::TestParamInfo<AddressCase>& info) {
      return std::string(info.param.ok ? "Reads" : "Refuses") + std::to_string(info.index);
    });

TEST(BrokerAddress, IsShownWithBracketsForIpv6) {
  EXPECT_EQ(brokerAddressText("::1", 1883), "[::1]:1883");
  EXPECT_EQ(brokerAddressText("broker", 1884), "broker:1884");
}

TEST(TopicNames, AStationIsOneLevelWithoutWildcards) {
  std::string error;
  EXPECT_TRUE(checkStationName("rower-3.club", &error));
  EXPECT_TRUE(
      checkStationName("Ruderhaus-S\xC3\xBC"
                       "d \xF0\x9F\x9A\xA3",
                       &error))
      << error;
  EXPECT_TRUE(checkStationName(std::string(kMostTopicLevelBytes, 's'), &error)) << error;
  for (const char* bad : {"", "a/b", "a+", "#", "a\nb"}) {
    EXPECT_FALSE(checkStationName(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  // What no broker takes is refused here, with the reason, not at the first publish.
  const struct {
    std::string name, error;
  } refused[] = {
      {std::string(65000, 's'),
       "the station name has a topic level of 65000 bytes; at most 256 are allowed"},
      {"erg\xFF", "the station name is not UTF-8 text"},
      {"erg\xC3", "the station name is not UTF-8 text"},              // cut short
      {"erg\xC0\xAF", "the station name is not UTF-8 text"},          // overlong '/'
      {"erg\xED\xA0\x80", "the station name is not UTF-8 text"},      // a surrogate
      {"erg\xF4\x90\x80\x80", "the station name is not UTF-8 text"},  // past U+10FFFF
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(checkStationName(c.name, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(TopicNames, APrefixMaySpanLevelsButHasNoEmptyOneOrWildcard) {
  std::string error;
  EXPECT_TRUE(checkTopicPrefix("kelvane", &error));
  EXPECT_TRUE(checkTopicPrefix("club/boathouse/kelvane", &error));
  for (const char* bad : {"", "/kelvane", "kelvane/", "a//b", "a/+/b", "k#"}) {
    EXPECT_FALSE(checkTopicPrefix(bad, &error)) << bad;
  }
}

TEST(TopicNames, StationTopicsAndStatusTexts) {
  PublishSettings settings;
  settings.station = "pc1";
  EXPECT_EQ(stationTopicRoot(settings), "kelvane/pc1/");
  EXPECT_EQ(statusTopic(settings), "kelvane/pc1/status");
  EXPECT_EQ(onlineStatusText("0.5", 2), R"({"monitors":2,"status":"online","version":"0.5"})");
  EXPECT_EQ(offlineStatusText(), R"({"status":"offline"})");
}

}  // namespace
}  // namespace kelvane
