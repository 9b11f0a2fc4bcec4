// The USB backend with several monitors on a bus at real speed: exchanges with different
// monitors at the same time from different threads, one monitor's fault its own, the force
// points of a drive as they come, and a duplicate reply that must not pass for an answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/csafe_protocol.h"
#include "sdk/usb/usb_ergometer.h"
#include "sdk/usb/usb_error_codes.h"
#include "tests/support/fake_monitor_row.h"
#include "tests/support/test_server.h"

namespace kelvane::test {
namespace {

using namespace kelvane::usb;
using std::chrono::milliseconds;

const Bytes kStrokeState = {0x1A, 0x01, 0xBF};
const Bytes kForcePlot = {0x1A, 0x03, 0x6B, 0x01, 0x20};

struct Reply {
  std::int16_t result = 0;
  Bytes bytes;
};

Reply exchange(UsbErgometer& backend, int unit, const Bytes& bytes) {
  std::uint32_t elements[64] = {};
  std::copy(bytes.begin(), bytes.end(), elements);
  std::uint32_t response[64] = {};
  std::uint16_t length = 64;
  Reply reply;
  reply.result =
      backend.csafeCommand(static_cast<std::uint16_t>(unit),
                           static_cast<std::uint16_t>(bytes.size()), elements, &length, response);
  if (reply.result == 0) reply.bytes.assign(response, response + length);
  return reply;
}

int discoverPm5s(UsbErgometer& backend) {
  std::uint16_t count = 0;
  for (int model = csafe::kFirstModel; model <= csafe::kLastModel; ++model) {
    std::uint16_t found = 0;
    EXPECT_EQ(backend.discoverPm3s(csafe::productNameOf(model).c_str(), 0, &found), 0);
    count = static_cast<std::uint16_t>(count + found);
  }
  return count;
}

FakeMonitorRowOptions rowOf(int monitors) {
  FakeMonitorRowOptions options;
  options.monitors = monitors;
  options.usb.enumerateInterval = milliseconds(0);
  return options;
}

void start(UsbErgometer& backend, std::uint16_t timeoutMs) {
  ASSERT_EQ(backend.ddiInit(), 0);
  ASSERT_EQ(backend.csafeInitProtocol(timeoutMs), 0);
}

TEST(UsbMonitorRow, ExchangesWithDifferentMonitorsRunAtTheSameTime) {
  FakeMonitorRow row(rowOf(2));
  start(row.backend(), 3000);
  ASSERT_EQ(discoverPm5s(row.backend()), 2);
  // Monitor 0 answers nothing: its exchange waits out the 3 s time-out on a thread of its own.
  row.bus().setFault(0, MonitorFault::Silent);
  std::atomic<bool> silentDone{false};
  std::int16_t silentResult = 0;
  std::thread silent([&] {
    silentResult = exchange(row.backend(), 0, kStrokeState).result;
    silentDone = true;
  });
  ASSERT_TRUE(waitUntil([&] { return !row.bus().written(0).empty(); }, milliseconds(5000)));

  // Meanwhile monitor 1 is served, and a discovery runs, without waiting for monitor 0.
  for (int i = 0; i < 10; ++i) {
    const Reply reply = exchange(row.backend(), 1, kStrokeState);
    ASSERT_EQ(reply.result, 0) << i;
    ASSERT_EQ(reply.bytes.size(), 5u);
  }
  EXPECT_EQ(discoverPm5s(row.backend()), 2);
  EXPECT_FALSE(silentDone) << "monitor 1 waited for monitor 0's exchange";
  silent.join();
  EXPECT_EQ(silentResult, kUsbTimeout);
  // Monitor 0 alone is backed off after its time-out, and answers again.
  EXPECT_EQ(exchange(row.backend(), 0, kStrokeState).result, 0);
  const auto frames = row.bus().written(0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_GE(frames[1].when - frames[0].when, milliseconds(3000) + UsbSettings{}.backoffFirst);
  EXPECT_EQ(row.bus().badWrites(0) + row.bus().badWrites(1), 0);
}

TEST(UsbMonitorRow, OneMonitorUnpluggedAndBackCostsTheOthersNoExchange) {
  FakeMonitorRow row(rowOf(3));
  start(row.backend(), 1000);
  ASSERT_EQ(discoverPm5s(row.backend()), 3);
  std::atomic<bool> stop{false};
  std::vector<std::thread> neighbours;
  std::mutex failuresMutex;
  std::map<int, int> failures;
  std::map<int, int> served;
  for (int unit : {1, 2}) {
    neighbours.emplace_back([&, unit] {
      int ok = 0;
      int failed = 0;
      while (!stop) {
        (exchange(row.backend(), unit, kStrokeState).result == 0 ? ok : failed)++;
        if (exchange(row.backend(), unit, kForcePlot).result != 0) ++failed;
      }
      std::lock_guard<std::mutex> lock(failuresMutex);
      failures[unit] = failed;
      served[unit] = ok;
    });
  }
  // Listing the monitors while the neighbours retake their units' locks one exchange after
  // another never waits for them.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(row.backend().monitors().size(), 3u);
  ASSERT_EQ(exchange(row.backend(), 0, kStrokeState).result, 0);
  row.unplug(0);
  EXPECT_EQ(exchange(row.backend(), 0, kStrokeState).result, kUsbDeviceGone);
  EXPECT_EQ(discoverPm5s(row.backend()), 2);
  EXPECT_EQ(exchange(row.backend(), 0, kStrokeState).result, kUsbNoSuchUnit);
  row.replug(0);
  EXPECT_EQ(discoverPm5s(row.backend()), 3);
  EXPECT_EQ(row.backend().monitors().at(0).serialNumber, FakeMonitorRow::serialOf(0));
  EXPECT_EQ(exchange(row.backend(), 0, kStrokeState).result, 0);
  // Long enough for the neighbours to have been served a few times over the bus.
  EXPECT_TRUE(waitUntil(
      [&] { return row.bus().written(1).size() >= 20 && row.bus().written(2).size() >= 20; },
      milliseconds(10000)));
  stop = true;
  for (auto& t : neighbours) t.join();
  EXPECT_EQ(failures[1], 0);
  EXPECT_EQ(failures[2], 0);
  EXPECT_GT(served[1], 0);
}

TEST(UsbMonitorRow, AMonitorNotReadyForAWhileIsReadAgainUntilItAnswersAndHoldsNoNeighbour) {
  FakeMonitorRow row(rowOf(2));
  start(row.backend(), 1000);
  ASSERT_EQ(discoverPm5s(row.backend()), 2);
  ASSERT_EQ(exchange(row.backend(), 0, kStrokeState).result, 0);
  row.bus().setFaultFor(0, MonitorFault::NotReady, milliseconds(200));
  std::int16_t result = -1;
  std::thread waiting([&] { result = exchange(row.backend(), 0, kStrokeState).result; });
  // Meanwhile the neighbour answers at the bus's pace.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(exchange(row.backend(), 1, kStrokeState).result, 0);
  waiting.join();
  // A read, sent again after each back-off until the monitor was ready: answered.
  EXPECT_EQ(result, 0);
  EXPECT_GE(row.bus().written(0).size(), 4u);
}

TEST(UsbMonitorRow, EveryForcePointOfADriveArrivesInOrderThroughTheBackend) {
  FakeMonitorRowOptions options = rowOf(1);
  options.rower.catchPhase = milliseconds(100);
  options.rower.drive = milliseconds(400);  // 16 points
  options.rower.recovery = milliseconds(400);
  FakeMonitorRow row(options);
  start(row.backend(), 1000);
  ASSERT_EQ(discoverPm5s(row.backend()), 1);
  // Read as the monitor layer does, from the start of a drive to the start of the next: a
  // new drive empties the buffer, and the points left at its end wait there until then.
  std::vector<std::uint16_t> points;
  std::vector<std::uint8_t> states;
  bool seenOther = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no whole drive within 10 s";
    const Reply state = exchange(row.backend(), 0, kStrokeState);
    ASSERT_EQ(state.result, 0);
    const std::uint8_t now = state.bytes.at(4);
    if (states.empty()) {
      if (now != 2) seenOther = true;
      if (!(seenOther && now == 2)) continue;
    }
    if (states.empty() || states.back() != now) states.push_back(now);
    if (states.size() > 1 && now == 2) break;
    const Reply plot = exchange(row.backend(), 0, kForcePlot);
    ASSERT_EQ(plot.result, 0);
    ASSERT_EQ(plot.bytes.size(), 37u);  // always 33 data bytes, as a monitor sends
    for (int i = 0; i < plot.bytes[4]; i += 2) {
      points.push_back(static_cast<std::uint16_t>(plot.bytes[5 + i] | plot.bytes[6 + i] << 8));
    }
  }
  EXPECT_EQ(states, (std::vector<std::uint8_t>{2, 3, 4, 1, 2}));
  ASSERT_EQ(points.size(), 16u);
  for (std::size_t k = 0; k < points.size(); ++k)
    EXPECT_EQ(points[k], PacedRower::forcePoint(k, 16));
  EXPECT_EQ(row.bus().badWrites(0), 0);
}

TEST(UsbMonitorRow, ADuplicateReplyThatComesAfterTheDrainIsNotTakenForTheNextAnswer) {
  FakeHidBus bus(FakeBusOptions::realistic());
  int answered = 0;
  // Each stroke state answered is one more than the last: an old reply is told by its value.
  const int pm = bus.addMonitor(5, "430000099", [&](const Bytes&) {
    return Bytes{0x1A, 0x03, 0xBF, 0x01, static_cast<std::uint8_t>(++answered)};
  });
  UsbSettings settings;
  settings.frameGap = milliseconds(0);
  UsbErgometer backend(bus, settings, [](const std::string&) {});
  start(backend, 1000);
  ASSERT_EQ(discoverPm5s(backend), 1);
  ASSERT_EQ(exchange(backend, 0, kStrokeState).bytes.at(4), 1);
  for (std::uint8_t expected = 2; expected < 8; ++expected) {
    // The copy of this reply arrives one IN poll later, with the reply to the next frame.
    bus.setFault(pm, MonitorFault::Duplicate);
    const Reply reply = exchange(backend, 0, kStrokeState);
    ASSERT_EQ(reply.result, 0);
    EXPECT_EQ(reply.bytes.at(4), expected);
    ++expected;
    const Reply next = exchange(backend, 0, kStrokeState);
    ASSERT_EQ(next.result, 0);
    EXPECT_EQ(next.bytes.at(4), expected);
  }
}

}  // namespace
}  // namespace kelvane::test
