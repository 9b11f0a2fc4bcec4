// The tray program's account of what it serves: the monitors it counts as the data thread
// discovers them, and its tip. Plain code, so tested on Linux as well.
#include "app/win32/tray_status.h"

#include <gtest/gtest.h>

#include <string>

#include "app/win32/discovery_counter.h"
#include "sdk/csafe_protocol.h"
#include "tests/support/scripted_backend.h"

namespace kelvane::test {
namespace {

using win32::DiscoveryCounter;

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
  EXPECT_EQ(below.calls(SdkCall::Discover).size(),
            2u * (csafe::kLastModel - csafe::kFirstModel + 1))
      << "every call reaches the backend below";
}

TEST(TrayTexts, TipKeepsTheProgramsLinesAndFitsTheShellsField) {
  using win32::ListenState;
  EXPECT_EQ(win32::trayTip(9002, "the performance monitors on USB (2 found)", ListenState::Serving),
            "Kelvane\nData server for concept 2 ergometer web sites\n"
            "Port 9002: the performance monitors on USB (2 found)");
  EXPECT_EQ(win32::trayTip(9002, "simulated ergometer", ListenState::PortInUse),
            "Kelvane\nData server for concept 2 ergometer web sites\n"
            "Port 9002 is in use: nothing served");
  const std::string tip =
      win32::trayTip(65535, "the recording " + std::string(200, 'x'), ListenState::Serving);
  EXPECT_EQ(tip.size(), 127u);
  EXPECT_EQ(tip.substr(124), "...");
}

}  // namespace
}  // namespace kelvane::test
