// What the settings and the command line make of publishing: off by default, the option over
// the setting, the defaults, the password's sources, and errors that name the setting but
// never the password.
#include "app/publishing.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/app_test_support.h"

namespace kelvane {
namespace {

using test::MemorySettingsStore;
using test::ScopedEnvironment;

class PublishingSetupTest : public ::testing::Test {
 protected:
  std::optional<PublishingSetup> load(const PublishingOptions& options = {}) {
    return loadPublishing(options, store, "host-pc", "0.5");
  }
  std::string failure(const PublishingOptions& options = {}) {
    try {
      load(options);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    ADD_FAILURE() << "no error";
    return "";
  }

  MemorySettingsStore store;
  ScopedEnvironment noPassword{kMqttPasswordVariable, std::nullopt};
};

TEST_F(PublishingSetupTest, IsOffWithoutABroker) {
  store.texts["mqttStation"] = "pc1";
  EXPECT_FALSE(load());
}

TEST_F(PublishingSetupTest, TakesTheDefaultsFromTheBrokerSettingAlone) {
  store.texts["mqttBroker"] = "broker.club\n";
  const std::optional<PublishingSetup> setup = load();
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->settings.host, "broker.club");
  EXPECT_EQ(setup->settings.port, 1883);
  EXPECT_EQ(setup->settings.station, "host-pc");
  EXPECT_EQ(setup->settings.prefix, "kelvane");
  EXPECT_EQ(setup->settings.version, "0.5");
  EXPECT_TRUE(setup->settings.user.empty());
  EXPECT_TRUE(setup->settings.password.empty());
  EXPECT_TRUE(setup->settings.caFile.empty());
  EXPECT_TRUE(setup->sessionId.empty());
}

TEST_F(PublishingSetupTest, TheOptionsWinOverTheSettings) {
  store.texts = {{"mqttBroker", "stored:1"}, {"mqttStation", "stored"}};
  const std::optional<PublishingSetup> setup = load({"[::1]:1884", "erg-2"});
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->settings.host, "::1");
  EXPECT_EQ(setup->settings.port, 1884);
  EXPECT_EQ(setup->settings.station, "erg-2");
}

TEST_F(PublishingSetupTest, ReadsEverySetting) {
  store.texts = {{"mqttBroker", "b:8883"},        {"mqttStation", "pc1"},
                 {"mqttPrefix", "club/kelvane"},  {"mqttUser", "coach"},
                 {"mqttPassword", "pass word\n"}, {"mqttCaFile", "/etc/ca.pem"},
                 {"mqttSessionId", "race-7"}};
  store.numbers["mqttQueueLimit"] = 50;
  const std::optional<PublishingSetup> setup = load();
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->settings.prefix, "club/kelvane");
  EXPECT_EQ(setup->settings.user, "coach");
  EXPECT_EQ(setup->settings.password, "pass word");
  EXPECT_EQ(setup->settings.caFile, "/etc/ca.pem");
  EXPECT_EQ(setup->settings.queueLimit, 50u);
  EXPECT_EQ(setup->sessionId, "race-7");
}

TEST_F(PublishingSetupTest, ThePasswordVariableWinsOverTheSetting) {
  store.texts = {{"mqttBroker", "b"}, {"mqttUser", "coach"}, {"mqttPassword", "stored"}};
  ScopedEnvironment password(kMqttPasswordVariable, std::string("from-environment"));
  EXPECT_EQ(load()->settings.password, "from-environment");
}

TEST_F(PublishingSetupTest, ErrorsNameTheSettingOrOption) {
  struct Case {
    std::map<std::string, std::string> texts;
    PublishingOptions options;
    const char* named;
  };
  const Case cases[] = {
      {{{"mqttBroker", "b:99999"}}, {}, "the setting mqttBroker"},
      {{}, {std::string("b:0"), std::nullopt}, "--mqtt"},
      {{{"mqttBroker", "b"}, {"mqttStation", "a/b"}}, {}, "the setting mqttStation"},
      {{{"mqttBroker", "b"}, {"mqttPrefix", "k/#"}}, {}, "the setting mqttPrefix"},
      {{}, {std::nullopt, std::string("pc1")}, "--station"},
      {{{"mqttBroker", "b"}, {"mqttStation", std::string(65000, 's')}},
       {},
       "the setting mqttStation cannot be used: the station name has a topic level of 65000"},
      {{},
       {std::string("b"), std::string("erg\xFF")},
       "--station cannot be used: the station name is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    store.texts = c.texts;
    EXPECT_NE(failure(c.options).find(c.named), std::string::npos) << c.named;
  }
}

TEST_F(PublishingSetupTest, APasswordWithoutUserIsRefusedWithoutShowingIt) {
  store.texts = {{"mqttBroker", "b"}, {"mqttPassword", "hunter2-secret"}};
  const std::string error = failure();
  EXPECT_NE(error.find("mqttUser"), std::string::npos) << error;
  EXPECT_EQ(error.find("hunter2-secret"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelvane
