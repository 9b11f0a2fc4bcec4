// The words naming what is served and the addresses pages use, as the banner, the log and
// the tray show them.
#include "app/served_source.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(ServedSource, NamesTheSourceAndHowManyMonitors) {
  struct Case {
    ServedSource source;
    const char* text;
  };
  ServedSource usb;
  ServedSource two = usb;
  two.usbMonitorsFound = 2;
  ServedSource noHid = usb;
  noHid.usbMonitorsFound = -1;
  ServedSource simulator;
  simulator.kind = ServedSource::Kind::Simulator;
  ServedSource scenario = simulator;
  scenario.scenario = "workout=2000m,rate=28";
  ServedSource replay;
  replay.kind = ServedSource::Kind::Replay;
  replay.replayFile = "recordings/pm5-100m.rec";
  ServedSource fastLoop = replay;
  fastLoop.replaySpeed = 2.5;
  fastLoop.replayLoop = true;
  const Case table[] = {
      {usb, "the performance monitors on USB (none found yet)"},
      {two, "the performance monitors on USB (2 found)"},
      {noHid, "the performance monitors on USB (the HID library did not start: none can be found)"},
      {simulator, "the simulated ergometer (default scenario)"},
      {scenario, "the simulated ergometer (scenario \"workout=2000m,rate=28\")"},
      {replay, "the recording recordings/pm5-100m.rec"},
      {fastLoop, "the recording recordings/pm5-100m.rec (2.5x speed, over and over)"},
  };
  for (const Case& c : table) EXPECT_EQ(describeServedSource(c.source), c.text);
  EXPECT_TRUE(noMonitorFound(usb));
  EXPECT_TRUE(noMonitorFound(noHid));
  EXPECT_FALSE(noMonitorFound(two));
  EXPECT_FALSE(noMonitorFound(simulator));
}

TEST(ServedSource, AddressesFollowWhereTheServerListens) {
  const std::vector<std::string> machine = {"192.168.1.20", "2001:db8::5"};
  struct Case {
    const char* listenAddress;
    const char* webSocket;
    const char* dashboard;
    std::vector<std::string> network;
  };
  const Case table[] = {
      {"",
       "ws://localhost:9002/pm3",
       "http://localhost:9002/",
       {"http://192.168.1.20:9002/", "http://[2001:db8::5]:9002/"}},
      {"::",
       "ws://localhost:9002/pm3",
       "http://localhost:9002/",
       {"http://192.168.1.20:9002/", "http://[2001:db8::5]:9002/"}},
      // IPv4's wildcard: an IPv6 address would not reach it.
      {"0.0.0.0",
       "ws://localhost:9002/pm3",
       "http://localhost:9002/",
       {"http://192.168.1.20:9002/"}},
      {"127.0.0.1", "ws://127.0.0.1:9002/pm3", "http://127.0.0.1:9002/", {}},
      {"::1", "ws://[::1]:9002/pm3", "http://[::1]:9002/", {}},
  };
  for (const Case& c : table) {
    const PageAddresses addresses = pageAddresses(9002, c.listenAddress, machine);
    EXPECT_EQ(addresses.webSocket, c.webSocket) << c.listenAddress;
    EXPECT_EQ(addresses.dashboard, c.dashboard) << c.listenAddress;
    EXPECT_EQ(addresses.networkDashboards, c.network) << c.listenAddress;
  }
  ServedSource simulator;
  simulator.kind = ServedSource::Kind::Simulator;
  EXPECT_EQ(servedLine(simulator, pageAddresses(9100, "", machine)),
            "Serving the simulated ergometer (default scenario) at ws://localhost:9100/pm3 and "
            "http://localhost:9100/; on the network: http://192.168.1.20:9100/, "
            "http://[2001:db8::5]:9100/");
  EXPECT_EQ(servedLine(simulator, pageAddresses(9100, "127.0.0.1", machine)),
            "Serving the simulated ergometer (default scenario) at ws://127.0.0.1:9100/pm3 and "
            "http://127.0.0.1:9100/");
}

TEST(ServedSource, MachineAddressesLeaveOutLoopbackAndLinkLocal) {
  for (const std::string& address : machineNetworkAddresses()) {
    EXPECT_NE(address, "127.0.0.1");
    EXPECT_NE(address, "::1");
    EXPECT_NE(address.rfind("fe80:", 0), 0u) << address;
  }
}

}  // namespace
}  // namespace kelvane
