// The tray program's account of what it serves: the monitors it counts as the data thread
// discovers them, and the texts of its tip and log. Plain code, so tested on Linux as well.
#include "app/win32/tray_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/win32/discovery_counter.h"
#include "app_test_support.h"
#include "tests/support/scripted_backend.h"
#include "sdk/csafe_protocol.h"

namespace kelvane::test {
namespace {

using win32::DiscoveryCounter;
using win32::ServedSource;

// One discovery as the monitor layer runs it: each product name in turn, through the counter.
void discoverAll(DiscoveryCounter& counter) {
  for (int model = csafe::kFirstModel; model <= csafe::kLastModel; ++model) {
    std::uint16_t count = 0;
    counter.discoverPm3s(csafe::productNameOf(model).c_str(), 0, &count);
  }
}

TEST(DiscoveryCounter, CountsTheLatestDiscoveryOverEveryProductName) {
  ScriptedBackend below;
  DiscoveryCounter counter(below);
  EXPECT_EQ(counter.monitorsFound(), -1) << "nothing looked for yet";

  below.setDiscovery(csafe::productNameOf(3), 1);
  below.setDiscovery(csafe::productNameOf(5), 2);
  discoverAll(counter);
  EXPECT_EQ(counter.monitorsFound(), 3);

  // Unplugged: the next discovery finds fewer, and a failing name counts as none.
  below.setDiscovery(csafe::productNameOf(3), 0);
  below.setDiscovery(csafe::productNameOf(5), 2, -10250);
  discoverAll(counter);
  EXPECT_EQ(counter.monitorsFound(), 0);
  EXPECT_EQ(below.calls(SdkCall::Discover).size(), 2u * (csafe::kLastModel - csafe::kFirstModel + 1))
      << "every call reaches the backend below";
}

TEST(ServedSourceTest, FollowsTheStartUpsChoiceOfBackend) {
  MemorySettingsStore store;
  StartupOptions options;
  EXPECT_EQ(win32::describeServedSource(options, store).kind, ServedSource::Kind::UsbMonitors);

  store.writeText("simulate", " units=3,rate=20\n");
  ServedSource stored = win32::describeServedSource(options, store);
  EXPECT_EQ(stored.kind, ServedSource::Kind::Simulator);
  EXPECT_EQ(stored.simulatedUnits, 3);

  options.simulate = "";  // --simulate alone wins over the setting: one unit
  EXPECT_EQ(win32::describeServedSource(options, store).simulatedUnits, 1);

  options.replay = "C:\\Users\\rower\\Documents\\pm5-100m.rec";
  const ServedSource replay = win32::describeServedSource(options, store);
  EXPECT_EQ(replay.kind, ServedSource::Kind::Replay);
  EXPECT_EQ(replay.replayFile, "pm5-100m.rec");
}

TEST(TrayTexts, PhraseForEachSource) {
  ServedSource usb;
  ServedSource sim{ServedSource::Kind::Simulator, 1, ""};
  ServedSource sims{ServedSource::Kind::Simulator, 2, ""};
  ServedSource replay{ServedSource::Kind::Replay, 1, "two-pm5.rec"};
  struct Case {
    ServedSource source;
    int found;
    const char* phrase;
  };
  const std::vector<Case> cases = {
      {usb, -1, "monitors on USB, looked for when a page connects"},
      {usb, 0, "no monitor found on USB"},
      {usb, 1, "1 monitor on USB"},
      {usb, 2, "2 monitors on USB"},
      {sim, -1, "simulated ergometer"},
      {sims, 2, "simulated ergometer, 2 monitors"},
      {replay, 2, "replay of two-pm5.rec"},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::servedPhrase(c.source, c.found), c.phrase);
}

TEST(TrayTexts, TipKeepsTheProgramsLinesAndFitsTheShellsField) {
  using win32::ListenState;
  EXPECT_EQ(win32::trayTip(9002, "simulated ergometer", ListenState::Serving),
            "Kelvane\nData server for concept 2 ergometer web sites\nPort 9002: simulated ergometer");
  EXPECT_EQ(win32::trayTip(9002, "simulated ergometer", ListenState::PortInUse),
            "Kelvane\nData server for concept 2 ergometer web sites\n"
            "Port 9002 is in use: nothing served");
  const std::string tip =
      win32::trayTip(65535, "replay of " + std::string(200, 'x'), ListenState::Serving);
  EXPECT_EQ(tip.size(), 127u);
  EXPECT_EQ(tip.substr(124), "...");
}

TEST(TrayTexts, AddressesForThisMachineAndTheNetwork) {
  EXPECT_EQ(win32::addressLines(9002, "", {"192.168.1.20", "10.0.0.7"}),
            (std::vector<std::string>{
                "Dashboard: http://localhost:9002/, WebSocket: ws://localhost:9002/pm3",
                "On the network: http://192.168.1.20:9002/",
                "On the network: http://10.0.0.7:9002/"}));
  EXPECT_EQ(win32::addressLines(9002, "", {}).back(),
            "On the network: no network address found besides this machine's own");
  EXPECT_EQ(win32::addressLines(9002, "0.0.0.0", {"10.0.0.7"}).back(),
            "On the network: http://10.0.0.7:9002/");
  EXPECT_EQ(win32::addressLines(9100, "::1", {"192.168.1.20"}),
            (std::vector<std::string>{"Dashboard: http://[::1]:9100/, WebSocket: ws://[::1]:9100/pm3 "
                                      "(listening on ::1 only)"}));
}

TEST(TrayTexts, DashboardHostFollowsTheListenAddress) {
  for (const char* everywhere : {"", "0.0.0.0", "::"}) {
    EXPECT_EQ(win32::dashboardHostFor(everywhere), "localhost") << everywhere;
  }
  EXPECT_EQ(win32::dashboardHostFor("192.168.1.20"), "192.168.1.20");
  EXPECT_EQ(win32::dashboardHostFor("::1"), "[::1]");
}

}  // namespace
}  // namespace kelvane::test
