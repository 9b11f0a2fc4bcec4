// The shared start-up: its order's outcome, and that a setting which stops it comes back as
// a message naming the setting, with nothing started.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server/server_controller.h"
#include "tests/support/app_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/test_server.h"

namespace kelvane::test {
namespace {

constexpr const char* kGoodSecret = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters

struct RefusedCase {
  const char* name;
  const char* setting;
  const char* value;
  const char* message;  // what the error begins with
};

TEST(Startup, SettingThatStopsTheStartIsNamedAndNothingStarts) {
  const RefusedCase cases[] = {
      {"BadScenario", "simulate", "units=99",
       "The value of the setting simulate is not a valid scenario: simulate: units=99"},
      {"MalformedSecret", "summarySecret", "too short",
       "The setting summarySecret does not hold a valid summary secret"},
  };
  ScopedEnvironment noSecret("KELVANE_SUMMARY_SECRET", std::nullopt);
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySettingsStore store;
    store.texts["summarySecret"] = kGoodSecret;
    store.texts["workoutLog"] = "off";  // nothing kept in the user's data folder
    store.texts[c.setting] = c.value;
    ServerController controller;

    StartupOptions options;
    options.platform = "LINUX";
    options.port = 9100;
    const StartupResult result = startServer(store, controller, options);

    EXPECT_FALSE(result.started());
    EXPECT_EQ(result.error.rfind(c.message, 0), 0u) << result.error;
    EXPECT_EQ(result.error.find("too short"), std::string::npos) << "the secret is shown";
    EXPECT_FALSE(controller.hasServerThread());
  }
}

TEST(Startup, OptionsWinOverTheSettingsWhichStayAsTheyWere) {
  ScopedEnvironment noSecret("KELVANE_SUMMARY_SECRET", std::nullopt);
  MemorySettingsStore store;
  store.numbers["port"] = 9100;
  store.texts["simulate"] = "units=99";  // not read: the option gives the scenario
  store.texts["workoutLog"] = "off";     // nothing kept in the user's data folder
  const std::uint16_t port = freeLoopbackPort();
  ServerController controller;
  // The data thread is held in its first pause until the controller stops it, and the test
  // ends only once it got there: it clears the stop flag when it begins, so a stop that came
  // before that would be lost.
  Velmor::WebSocketHandler& handler = controller.webSocketHandler();
  auto paused = std::make_shared<std::atomic<bool>>(false);
  handler.dataLoop().setPauseBetweenPasses([&handler, paused](std::chrono::milliseconds) {
    paused->store(true);
    while (!handler.dataLoop().stopAsked())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });

  StartupOptions options;
  options.platform = "LINUX";
  options.port = port;
  options.simulate = "units=2";
  const StartupResult result = startServer(store, controller, options);

  ASSERT_TRUE(result.started()) << result.error;
  EXPECT_EQ(result.port, port);
  EXPECT_EQ(controller.currentPort(), port);
  EXPECT_TRUE(waitUntilAccepting("127.0.0.1", port));
  EXPECT_TRUE(waitUntil([paused] { return paused->load(); }));
  EXPECT_EQ(store.numbers.at("port"), 9100u);
  // A fresh secret was made and stored, as at any first start.
  EXPECT_EQ(store.texts.at("summarySecret").size(), 30u);
}

}  // namespace
}  // namespace kelvane::test
