// The trial bind that tells why the server cannot listen: a port another program holds, a
// free one (left free again), an address this machine does not have.
#include "server/port_probe.h"

#include <gtest/gtest.h>

#include "tests/support/free_port.h"

namespace kelvane {
namespace {

TEST(PortProbe, TellsAPortInUseAFreeOneAndAnAddressNotHere) {
  test::PortBlocker blocker;
  const std::uint16_t held = blocker.port();
  const PortProbe inUse = probeListenPort("", held);
  EXPECT_EQ(inUse.verdict, PortProbe::Verdict::InUse) << inUse.reason;
  EXPECT_EQ(
      describeListenProblem(inUse, held, ""),
      "Port " + std::to_string(held) + " is in use by another program (perhaps another Kelvane)");
  // The blocker listens dual stack: the IPv4 loopback address of that port is taken too.
  EXPECT_EQ(probeListenPort("127.0.0.1", held).verdict, PortProbe::Verdict::InUse);

  const std::uint16_t free = test::freeLoopbackPort();
  for (int probe = 0; probe < 2; ++probe) {  // the probe releases what it bound
    EXPECT_EQ(probeListenPort("", free).verdict, PortProbe::Verdict::Free) << probe;
  }

  // A documentation address (TEST-NET-3): on no machine's interface.
  const PortProbe notHere = probeListenPort("203.0.113.77", free);
  EXPECT_EQ(notHere.verdict, PortProbe::Verdict::AddressNotAvailable) << notHere.reason;
  EXPECT_NE(describeListenProblem(notHere, free, "203.0.113.77").find("listenAddress"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvane
