// The fake monitors at real speed are only as good as their likeness: the bus's pace, the
// reports' lengths and padding, and a rower whose force points come over time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/usb/csafe_frame.h"
#include "tests/support/fake_monitor_row.h"

namespace kelvane::test {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

Bytes report(const Bytes& contents, std::size_t length) {
  usb::FrameBytes frame;
  EXPECT_TRUE(usb::buildFrame(contents.data(), contents.size(), &frame));
  Bytes bytes(length, 0);
  bytes[0] = length == 21 ? 1 : 2;
  std::copy_n(frame.bytes, frame.length, bytes.begin() + 1);
  return bytes;
}

const Bytes kStrokeState = {0x1A, 0x01, 0xBF};

TEST(FakeMonitorRow, RepliesComeAtTheBusPaceInWholeReportsAndWrongLengthsAreIgnored) {
  const struct {
    const char* name;
    FakeBusOptions options;
    std::size_t readLength;  // of the reply to the stroke state
    int reportsPerReply;
  } cases[] = {
      {"Linux", FakeBusOptions::realistic(), 63, 1},
      {"Windows", FakeBusOptions::realisticWindows(), 501, 1},
      {"split into report 1",
       [] {
         FakeBusOptions o = FakeBusOptions::realistic();
         o.replyReportPayload = 20;
         return o;
       }(),
       21, 2},
  };
  for (const auto& c : cases) {
    FakeHidBus bus(c.options);
    const int pm = bus.addMonitor(5, "430000001", [](const Bytes&) {
      // 24 bytes of frame: one report 1 does not hold it.
      return Bytes{0x1A, 0x03, 0xBF, 0x01, 0x02, 0x91, 0x07, 1, 2, 5,
                   0,    1,    0x20, 0,    0xA0, 0x03, 1,    2, 3};
    });
    usb::HidOpenError error;
    auto device = bus.open(bus.pathOf(pm), &error);
    ASSERT_TRUE(device) << c.name;
    const Bytes request = report(kStrokeState, 21);
    const auto sent = SteadyClock::now();
    ASSERT_EQ(device->write(request.data(), request.size(), 1000),
              c.options.windowsReads ? 121 : 21);
    std::uint8_t buffer[600];
    for (int i = 0; i < c.reportsPerReply; ++i) {
      EXPECT_EQ(device->read(buffer, sizeof buffer, 200), static_cast<int>(c.readLength)) << c.name;
    }
    // Never sooner than the monitor takes to answer, at the IN poll after it.
    EXPECT_GE(SteadyClock::now() - sent,
              milliseconds(1) + (c.reportsPerReply - 1) * milliseconds(8))
        << c.name;
    EXPECT_EQ(device->read(buffer, sizeof buffer, 20), 0) << c.name;
    EXPECT_EQ(bus.badWrites(pm), 0) << c.name;

    // Not one of the monitor's reports: the monitor never sees it.
    Bytes odd = request;
    odd.resize(c.options.windowsReads ? 122 : 25, 0);
    const int written = device->write(odd.data(), odd.size(), 1000);
    if (c.options.windowsReads) {
      EXPECT_EQ(written, -1) << c.name;
    } else {
      EXPECT_EQ(bus.badWrites(pm), 1) << c.name;
    }
    EXPECT_EQ(device->read(buffer, sizeof buffer, 30), 0) << c.name;
  }
}

TEST(PacedRower, StatesFollowTheCycleAndForcePointsComeOverTheDrive) {
  const SteadyTime epoch{};
  RowerTiming timing;
  timing.firstCatch = milliseconds(100);
  PacedRower rower(epoch, timing);
  EXPECT_EQ(rower.stateAt(epoch + milliseconds(50)), 0);
  EXPECT_EQ(rower.stateAt(epoch + milliseconds(100)), 1);
  EXPECT_EQ(rower.stateAt(epoch + milliseconds(400)), 2);
  EXPECT_EQ(rower.stateAt(epoch + milliseconds(1250)), 3);
  EXPECT_EQ(rower.stateAt(epoch + milliseconds(1400)), 4);
  EXPECT_EQ(rower.stateAt(epoch + milliseconds(2600)), 1);
  const auto changes = rower.changesBetween(epoch, epoch + milliseconds(2600));
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[1].state, 2);
  EXPECT_EQ(changes[1].at, epoch + milliseconds(400));
  EXPECT_EQ(changes[4].state, 1);

  // 100 ms into the drive: 4 points; asking for 32 bytes gives them, the rest zero; then
  // nothing until the next point, 25 ms later.
  Bytes reply = rower.forcePlotReply(32, epoch + milliseconds(500));
  ASSERT_EQ(reply.size(), 37u);
  EXPECT_EQ(reply[4], 8);
  EXPECT_EQ(reply[5] | reply[6] << 8, PacedRower::forcePoint(0, 32));
  EXPECT_EQ(reply[13], 0);
  EXPECT_EQ(rower.forcePlotReply(32, epoch + milliseconds(520))[4], 0);
  EXPECT_EQ(rower.forcePlotReply(32, epoch + milliseconds(525))[4], 2);
  // Late in the recovery, the rest of the drive's 32 points in blocks of 16.
  EXPECT_EQ(rower.forcePlotReply(32, epoch + milliseconds(2500))[4], 32);
  EXPECT_EQ(rower.forcePlotReply(32, epoch + milliseconds(2500))[4], 22);
  EXPECT_EQ(rower.forcePlotReply(32, epoch + milliseconds(2500))[4], 0);
  EXPECT_EQ(rower.pointsTaken(), 32u);
  // A new drive empties the buffer of the old one.
  PacedRower unread(epoch, timing);
  EXPECT_EQ(unread.forcePlotReply(32, epoch + milliseconds(2600 + 300 + 50))[4], 4);
}

}  // namespace
}  // namespace kelvane::test
