// The USB backend over a fake HID bus: discovery and unit numbers, one exchange byte for
// byte, and every fault a monitor or its cable can bring (error paths).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sdk/csafe_protocol.h"
#include "sdk/usb/usb_ergometer.h"
#include "sdk/usb/usb_error_codes.h"
#include "tests/support/fake_hid_bus.h"

namespace kelvane::test {
namespace {

using namespace kelvane::usb;

// Answers the stroke state and the force plot with fixed bytes, anything else with nothing.
std::optional<Bytes> fixedAnswer(const Bytes& command) {
  if (command == Bytes{0x1A, 0x01, 0xBF}) return Bytes{0x1A, 0x03, 0xBF, 0x01, 0x04};
  if (command.size() >= 3 && command[0] == 0x1A && command[2] == 0x6B) {
    return Bytes{0x1A, 0x04, 0x6B, 0x02, 0x02, 0x10};
  }
  return Bytes{};
}

struct Reply {
  std::int16_t result = 0;
  Bytes bytes;
};

class UsbErgometerTest : public ::testing::Test {
 protected:
  UsbErgometerTest() { rebuild(immediate()); }

  // No pacing and an enumeration on every discovery run: for a bus that answers at once.
  static UsbSettings immediate() {
    UsbSettings s;
    s.frameGap = std::chrono::milliseconds(0);
    s.enumerateInterval = std::chrono::milliseconds(0);
    s.backoffFirst = std::chrono::milliseconds(0);
    s.backoffMost = std::chrono::milliseconds(0);
    return s;
  }

  void rebuild(UsbSettings settings, FakeHidBus* on = nullptr) {
    backend.reset();
    backend = std::make_unique<UsbErgometer>(on ? *on : bus, settings, logLine());
  }

  UsbErgometer::LogLine logLine() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex);
      log.push_back(line);
    };
  }

  void start(std::uint16_t timeoutMs = 200) { startOn(*backend, timeoutMs); }
  static void startOn(UsbErgometer& b, std::uint16_t timeoutMs) {
    ASSERT_EQ(b.ddiInit(), 0);
    ASSERT_EQ(b.csafeInitProtocol(timeoutMs), 0);
  }

  // One discovery run over every product name: the count by model.
  std::map<int, int> discover() { return discoverOn(*backend); }
  static std::map<int, int> discoverOn(UsbErgometer& b) {
    std::map<int, int> counts;
    for (int model = csafe::kFirstModel; model <= csafe::kLastModel; ++model) {
      std::uint16_t count = 99;
      EXPECT_EQ(b.discoverPm3s(csafe::productNameOf(model).c_str(), 0, &count), 0);
      if (count) counts[model] = count;
    }
    return counts;
  }

  Reply command(std::uint16_t unit, const Bytes& bytes, std::uint16_t capacity = 64) {
    return commandOn(*backend, unit, bytes, capacity);
  }
  static Reply commandOn(UsbErgometer& b, std::uint16_t unit, const Bytes& bytes,
                         std::uint16_t capacity = 64) {
    std::uint32_t elements[64] = {};
    std::copy(bytes.begin(), bytes.end(), elements);
    std::uint32_t response[64];
    std::fill(std::begin(response), std::end(response), 0xEEu);
    std::uint16_t length = capacity;
    Reply reply;
    reply.result =
        b.csafeCommand(unit, static_cast<std::uint16_t>(bytes.size()), elements, &length, response);
    if (reply.result == 0) reply.bytes.assign(response, response + length);
    return reply;
  }

  std::size_t logCount(const std::string& part) {
    std::lock_guard<std::mutex> lock(logMutex);
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(),
                      [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

  bool logHas(const std::string& part) {
    std::lock_guard<std::mutex> lock(logMutex);
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  std::string text(std::int16_t code) {
    char buffer[256] = {};
    backend->errorText(code, buffer, 255);
    return buffer;
  }

  FakeHidBus bus;
  std::mutex logMutex;
  std::vector<std::string> log;
  std::unique_ptr<UsbErgometer> backend;
};

const Bytes kStrokeState = {0x1A, 0x01, 0xBF};
const Bytes kStrokeStateReply = {0x1A, 0x03, 0xBF, 0x01, 0x04};

TEST_F(UsbErgometerTest, OneExchangeWritesTheFrameInReportOneAndReturnsTheReplyAfterItsStatus) {
  const int pm = bus.addMonitor(5, "430000001", fixedAnswer);
  start();
  EXPECT_EQ(discover(), (std::map<int, int>{{5, 1}}));
  const Reply reply = command(0, kStrokeState);
  ASSERT_EQ(reply.result, 0);
  EXPECT_EQ(reply.bytes, kStrokeStateReply);

  const auto written = bus.written(pm);
  ASSERT_EQ(written.size(), 1u);
  Bytes expected(21, 0x00);
  const Bytes wire = {0x01, 0xF1, 0x1A, 0x01, 0xBF, 0xA4, 0xF2};
  std::copy(wire.begin(), wire.end(), expected.begin());
  EXPECT_EQ(written[0].report, expected);
  EXPECT_TRUE(logHas("USB: found PM5 serial 430000001 at " + bus.pathOf(pm) + ", unit 0"));
}

TEST_F(UsbErgometerTest, UnitsFollowTheDiscoveryCallsThenSerialNumberAndStayWhilePlugged) {
  const int pm5 = bus.addMonitor(5, "500", fixedAnswer);
  const int pm3b = bus.addMonitor(3, "302", fixedAnswer);
  const int pm3a = bus.addMonitor(3, "301", fixedAnswer);
  HidDeviceInfo other;
  other.vendorId = kVendorId;
  other.productId = 0x0099;
  other.product = "Some other gadget";
  bus.addDevice(other);
  start();
  EXPECT_EQ(discover(), (std::map<int, int>{{3, 2}, {5, 1}}));
  auto units = backend->monitors();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].serialNumber, "301");
  EXPECT_EQ(units[1].serialNumber, "302");
  EXPECT_EQ(units[2].serialNumber, "500");
  EXPECT_EQ(units[2].model, 5);
  EXPECT_TRUE(logHas("\"Some other gadget\""));

  // The first PM3 goes: the others keep their numbers, its unit is empty.
  bus.unplug(pm3a);
  EXPECT_EQ(discover(), (std::map<int, int>{{3, 1}, {5, 1}}));
  EXPECT_EQ(command(0, kStrokeState).result, kUsbNoSuchUnit);
  EXPECT_EQ(command(1, kStrokeState).result, 0);
  EXPECT_EQ(command(2, kStrokeState).result, 0);
  EXPECT_EQ(bus.written(pm3b).size(), 1u);
  EXPECT_EQ(bus.written(pm5).size(), 1u);
  EXPECT_TRUE(logHas("PM3 serial 301 at " + std::string("/dev/fakehid2.0") + " is gone"));

  // Back under a new path, it takes its unit again.
  bus.replug(pm3a);
  EXPECT_EQ(discover(), (std::map<int, int>{{3, 2}, {5, 1}}));
  units = backend->monitors();
  EXPECT_EQ(units[0].serialNumber, "301");
  EXPECT_EQ(units[0].path, bus.pathOf(pm3a));
  EXPECT_EQ(command(0, kStrokeState).result, 0);
  EXPECT_EQ(bus.written(pm3a).size(), 1u);
}

TEST_F(UsbErgometerTest, FaultsOfTheMonitorGiveTheirCodeAndTheNextExchangeWorks) {
  const struct {
    const char* name;
    MonitorFault fault;
    std::int16_t code;
  } cases[] = {
      {"no reply", MonitorFault::Silent, kUsbTimeout},
      {"a reply that never completes", MonitorFault::Incomplete, kUsbTimeout},
      {"a garbled reply", MonitorFault::Garbled, kUsbMalformedReply},
      {"previous-frame status rejected", MonitorFault::Rejected, kUsbFrameRejected},
      {"a reply after the time-out", MonitorFault::Late, kUsbTimeout},
  };
  const int pm = bus.addMonitor(4, "4001", fixedAnswer);
  start(100);
  discover();
  for (const auto& c : cases) {
    bus.setFault(pm, c.fault);
    EXPECT_EQ(command(0, kStrokeState).result, c.code) << c.name;
    // The force plot now: a late stroke-state reply waiting must not be taken for it.
    const Reply next = command(0, {0x1A, 0x03, 0x6B, 0x01, 0x20});
    EXPECT_EQ(next.result, 0) << c.name;
    EXPECT_EQ(next.bytes, (Bytes{0x1A, 0x04, 0x6B, 0x02, 0x02, 0x10})) << c.name;
    EXPECT_FALSE(text(c.code).empty());
  }
  EXPECT_TRUE(logHas("malformed reply (bad checksum)"));
  EXPECT_TRUE(logHas("frame rejected"));
  EXPECT_TRUE(logHas("no whole reply within 100 ms"));
}

TEST_F(UsbErgometerTest, AFrameTheMonitorDidNotTakeFailsAloneOrIsSentAgain) {
  // The toggle is known from a good exchange first: a refusal keeps it, an accepted reply
  // moves it.
  const struct {
    const char* name;
    MonitorFault fault;
    int count;
    std::int16_t code;
    std::size_t frames;  // written for the one command
  } cases[] = {
      {"rejected: this command fails, nothing else", MonitorFault::Rejected, 1, kUsbFrameRejected,
       1},
      {"bad once: sent again", MonitorFault::Bad, 1, 0, 2},
      {"bad twice", MonitorFault::Bad, 2, kUsbFrameRejected, 2},
      {"not ready twice: sent again after the back-off", MonitorFault::NotReady, 2, 0, 3},
      {"not ready until the time-out", MonitorFault::NotReady, 0, kUsbNotReady, 0},
      {"rejected told of the frame before: the reply answers ours", MonitorFault::FlagsBefore, 1, 0,
       1},
  };
  UsbSettings settings = immediate();
  settings.backoffFirst = std::chrono::milliseconds(10);
  settings.backoffMost = std::chrono::milliseconds(40);
  rebuild(settings);
  const int pm = bus.addMonitor(5, "5010", fixedAnswer);
  start(300);
  discover();
  for (const auto& c : cases) {
    ASSERT_EQ(command(0, kStrokeState).result, 0) << c.name;
    const std::size_t before = bus.written(pm).size();
    const int enumerations = bus.enumerations();
    bus.setFault(pm, c.fault, c.count);
    const Reply reply = command(0, kStrokeState);
    EXPECT_EQ(reply.result, c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(reply.bytes, kStrokeStateReply) << c.name;
    }
    const auto written = bus.written(pm);
    if (c.frames) {
      EXPECT_EQ(written.size() - before, c.frames) << c.name;
    }
    if (c.fault == MonitorFault::NotReady && c.code == 0) {
      EXPECT_GE(written[before + 1].when - written[before].when, std::chrono::milliseconds(10));
      EXPECT_GE(written[before + 2].when - written[before + 1].when, std::chrono::milliseconds(20));
    }
    bus.setFault(pm, MonitorFault::None);
    // The monitor stays open and the bus is not searched again for it.
    EXPECT_EQ(bus.openCount(pm), 1) << c.name;
    if (c.code != kUsbNotReady) {
      EXPECT_EQ(bus.enumerations(), enumerations) << c.name;
    }
    EXPECT_EQ(command(0, kStrokeState).bytes, kStrokeStateReply) << c.name;
  }
  EXPECT_TRUE(logHas("frame rejected"));
  EXPECT_TRUE(logHas("not ready within 300 ms"));
  EXPECT_TRUE(logHas("the monitor says the frame before was rejected"));
}

TEST_F(UsbErgometerTest, TheBusIsEnumeratedAtMostOnceASecondUntilAnExchangeFails) {
  ManualClock clock;
  ScopedClock installed(&clock);
  UsbSettings settings = immediate();
  settings.enumerateInterval = std::chrono::milliseconds(1000);
  rebuild(settings);
  const int pm3 = bus.addMonitor(3, "3100", fixedAnswer);
  const int pm5 = bus.addMonitor(5, "5100", fixedAnswer);
  start(100);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(discover(), (std::map<int, int>{{3, 1}, {5, 1}}));
  EXPECT_EQ(bus.enumerations(), 1);
  clock.advanceMs(999);
  discover();
  EXPECT_EQ(bus.enumerations(), 1);
  clock.advanceMs(1);
  discover();
  EXPECT_EQ(bus.enumerations(), 2);

  // A failed exchange: the next discovery looks at once.
  bus.unplug(pm3);
  EXPECT_EQ(command(0, kStrokeState).result, kUsbDeviceGone);
  EXPECT_EQ(discover(), (std::map<int, int>{{5, 1}}));
  EXPECT_EQ(bus.enumerations(), 3);
  bus.setFault(pm5, MonitorFault::Silent);
  EXPECT_EQ(command(1, kStrokeState).result, kUsbTimeout);
  discover();
  EXPECT_EQ(bus.enumerations(), 4);
  // Plugged back without a failure: seen within the interval.
  bus.replug(pm3);
  EXPECT_EQ(discover(), (std::map<int, int>{{5, 1}}));
  clock.advanceMs(1000);
  EXPECT_EQ(discover(), (std::map<int, int>{{3, 1}, {5, 1}}));
}

// What a monitor's firmware may do with its status byte, each read so that no exchange
// fails for it and no command is done twice.
TEST_F(UsbErgometerTest, TheStatusByteIsReadDefensively) {
  using Clock = std::chrono::steady_clock;
  const Bytes kReset = {csafe::kReset};  // a command with an effect
  const struct {
    const char* name;
    std::function<void(FakeHidBus&, int)> arrange;  // before the first exchange
    Bytes command;
    int exchanges;
    std::int16_t code;   // of every exchange
    std::size_t frames;  // written in all
  } cases[] = {
      {"a toggle bit that never moves", [](FakeHidBus& b, int pm) { b.setToggleStuck(pm, true); },
       kStrokeState, 10, 0, 10},
      {"a stale rejected in the first reply after opening",
       [](FakeHidBus& b, int pm) { b.setStaleStatusAtOpen(pm, 1); }, kStrokeState, 1, 0, 1},
      {"a stale not ready in the first reply after opening",
       [](FakeHidBus& b, int pm) { b.setStaleStatusAtOpen(pm, 3); }, kReset, 1, 0, 1},
      {"not ready for a command with an effect: reported, not sent again",
       [](FakeHidBus& b, int pm) { b.setFault(pm, MonitorFault::NotReady, 0); }, kReset, 1,
       kUsbNotReady, 1},
      {"a write that never completes: no reply, within the reply time-out",
       [](FakeHidBus& b, int pm) { b.setFault(pm, MonitorFault::WriteBlocks, 1); }, kStrokeState, 1,
       kUsbTimeout, 0},
  };
  for (const auto& c : cases) {
    FakeHidBus fresh(FakeBusOptions::realistic());
    UsbSettings settings;
    settings.enumerateInterval = std::chrono::milliseconds(0);
    rebuild(settings, &fresh);
    const int pm = fresh.addMonitor(5, "5301", fixedAnswer);
    start(300);
    discover();
    if (c.code != kUsbNotReady) {
      // The first exchange after opening: the stale status is read then.
      c.arrange(fresh, pm);
    }
    if (c.code == kUsbNotReady) {
      ASSERT_EQ(command(0, kStrokeState).result, 0) << c.name;
      c.arrange(fresh, pm);
    }
    const std::size_t before = fresh.written(pm).size();
    const auto began = Clock::now();
    for (int i = 0; i < c.exchanges; ++i) {
      const Reply reply = command(0, c.command);
      EXPECT_EQ(reply.result, c.code) << c.name << ", exchange " << i;
      if (c.code == 0 && c.command == kStrokeState) {
        EXPECT_EQ(reply.bytes, kStrokeStateReply);
      }
    }
    const auto took = Clock::now() - began;
    EXPECT_EQ(fresh.written(pm).size() - before, c.frames) << c.name;
    // No exchange waited out a time-out (the write's own is the reply time-out).
    EXPECT_LT(took, std::chrono::milliseconds(c.code == kUsbTimeout ? 450 : 250)) << c.name;
    fresh.setFault(pm, MonitorFault::None);
    fresh.setToggleStuck(pm, false);
    EXPECT_EQ(command(0, kStrokeState).result, 0) << c.name << ": the next exchange";
    backend.reset();
  }
  EXPECT_TRUE(logHas("the toggle bit does not move"));
  EXPECT_TRUE(logHas("(left by another program); taken as our answer"));
  EXPECT_TRUE(logHas("not ready for a command with an effect"));
  EXPECT_TRUE(logHas("did not take a report within 300 ms"));
}

TEST_F(UsbErgometerTest, TwoMonitorsWithOneSerialNumberAreBothServedToldApartByPath) {
  const int first = bus.addMonitor(5, "5401", fixedAnswer);
  const int second = bus.addMonitor(5, "5401", fixedAnswer);
  start();
  EXPECT_EQ(discover(), (std::map<int, int>{{5, 2}}));
  EXPECT_EQ(logCount("report the same serial number 5401"), 1u);
  EXPECT_EQ(command(0, kStrokeState).result, 0);
  EXPECT_EQ(command(1, kStrokeState).result, 0);
  EXPECT_EQ(bus.written(first).size(), 1u);
  EXPECT_EQ(bus.written(second).size(), 1u);
  discover();
  EXPECT_EQ(logCount("report the same serial number"), 1u);  // said once

  // One of them plugged in again under a new path keeps its unit; so does the other.
  bus.unplug(second);
  discover();
  bus.replug(second);
  EXPECT_EQ(discover(), (std::map<int, int>{{5, 2}}));
  const auto units = backend->monitors();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].path, bus.pathOf(first));
  EXPECT_EQ(units[1].path, bus.pathOf(second));
  EXPECT_EQ(command(1, kStrokeState).result, 0);
  EXPECT_EQ(bus.written(second).size(), 2u);
}

TEST_F(UsbErgometerTest, ANumberStaysWithItsMonitorWhileItIsAwayAndOneNodeIsOneMonitor) {
  const int a = bus.addMonitor(5, "5201", fixedAnswer);
  bus.addMonitor(5, "5202", fixedAnswer);
  const int bare = bus.addMonitor(4, "", fixedAnswer);
  // hidraw lists this node twice; the second entry has no serial number.
  bus.listTwice(a);
  start();
  EXPECT_EQ(discover(), (std::map<int, int>{{4, 1}, {5, 2}}));
  ASSERT_EQ(backend->monitors().size(), 3u);  // 0: the PM4, 1 and 2: the PM5s

  bus.unplug(a);
  bus.unplug(bare);
  discover();
  EXPECT_TRUE(logHas("is gone, unit 1 kept for it"));
  // Newcomers while they are away: the one with a serial number takes a new unit; one
  // without, of the same model, may be the monitor without serial number back.
  const int c = bus.addMonitor(5, "5203", fixedAnswer);
  const int other = bus.addMonitor(4, "", fixedAnswer);
  EXPECT_EQ(discover(), (std::map<int, int>{{4, 1}, {5, 2}}));
  auto units = backend->monitors();
  ASSERT_EQ(units.size(), 4u);
  EXPECT_FALSE(units[1].present);
  EXPECT_EQ(units[1].serialNumber, "5201");
  EXPECT_EQ(units[3].serialNumber, "5203");
  EXPECT_EQ(units[0].path, bus.pathOf(other));
  EXPECT_EQ(command(1, kStrokeState).result, kUsbNoSuchUnit);
  EXPECT_EQ(command(3, kStrokeState).result, 0);
  EXPECT_EQ(bus.written(c).size(), 1u);

  bus.replug(a);
  EXPECT_EQ(discover(), (std::map<int, int>{{4, 1}, {5, 3}}));
  units = backend->monitors();
  EXPECT_EQ(units[1].path, bus.pathOf(a));
  EXPECT_EQ(command(1, kStrokeState).result, 0);
  EXPECT_EQ(bus.written(a).size(), 1u);
}

TEST_F(UsbErgometerTest, AReplySplitOverReportsIsWholeOnLinuxAndMalformedWhenReadsArePadded) {
  const Bytes longReply = {0x1A, 0x10, 0xBF, 0x01, 0x04, 0x89, 0x01, 0x01, 0x8D, 0x01,
                           0x01, 0x8E, 0x01, 0x00, 0x9F, 0x01, 0x00, 0xC1, 0x01, 0x78};
  const Bytes request = {0x1A, 0x0C, 0xBF, 0x89, 0x8D, 0x8E, 0x9F, 0xC1};
  const struct {
    const char* name;
    bool windowsReads;
    std::size_t reportPayload;
    MonitorFault fault;
    bool paddedReads;
    std::int16_t code;
  } cases[] = {
      {"Linux, one report", false, 0, MonitorFault::None, false, 0},
      {"Linux, split over reports of 20 bytes", false, 20, MonitorFault::None, false, 0},
      {"Linux, a frame that never ends", false, 0, MonitorFault::Incomplete, false, kUsbTimeout},
      {"Windows, one padded report", true, 0, MonitorFault::None, true, 0},
      {"Windows, a padded report without the stop flag", true, 20, MonitorFault::None, true,
       kUsbMalformedReply},
      {"Windows, a frame cut short", true, 0, MonitorFault::Incomplete, true, kUsbMalformedReply},
  };
  for (const auto& c : cases) {
    FakeBusOptions options;
    options.windowsReads = c.windowsReads;
    options.replyReportPayload = c.reportPayload;
    FakeHidBus own(options);
    const int pm = own.addMonitor(5, "5300", [&](const Bytes&) { return longReply; });
    UsbSettings settings = immediate();
    settings.paddedReads = c.paddedReads;
    rebuild(settings, &own);
    start(100);
    discover();
    own.setFault(pm, c.fault);
    const Reply reply = command(0, request);
    EXPECT_EQ(reply.result, c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(reply.bytes, longReply) << c.name;
    }
    backend.reset();
  }
  EXPECT_TRUE(logHas("malformed reply (a report without the stop flag)"));
}

TEST_F(UsbErgometerTest, StaleInputWaitingBeforeARequestIsDrainedOrSkipped) {
  const int pm = bus.addMonitor(5, "5001", fixedAnswer);
  start();
  discover();
  // Two late replies of earlier frames wait in the queue.
  bus.queueInput(pm, FakeHidBus::replyReport({0x85, 0x1A, 0x03, 0xBF, 0x01, 0x02}));
  bus.queueInput(pm, FakeHidBus::replyReport({0x05, 0x1A, 0x03, 0xBF, 0x01, 0x03}));
  const Reply plot = command(0, {0x1A, 0x03, 0x6B, 0x01, 0x20});
  ASSERT_EQ(plot.result, 0);
  EXPECT_EQ(plot.bytes, (Bytes{0x1A, 0x04, 0x6B, 0x02, 0x02, 0x10}));
  EXPECT_EQ(command(0, kStrokeState).bytes, kStrokeStateReply);
  // A late reply that comes after the request is written is skipped by its ids.
  bus.setFault(pm, MonitorFault::StaleFirst);
  EXPECT_EQ(command(0, {0x1A, 0x03, 0x6B, 0x01, 0x20}).bytes,
            (Bytes{0x1A, 0x04, 0x6B, 0x02, 0x02, 0x10}));
}

TEST_F(UsbErgometerTest, ReplyLongerThanTheResponseArrayIsAnErrorNotACut) {
  Bytes longest(64, 0x01);
  longest[0] = 0x1A;
  longest[2] = 0xBF;
  bus.addMonitor(5, "5002", [&](const Bytes& c) -> std::optional<Bytes> {
    if (c[0] == 0x1A) return longest;
    Bytes tooLong(65, 0x01);
    tooLong[0] = c[0];
    return tooLong;
  });
  start();
  discover();
  const Reply fits = command(0, kStrokeState);
  EXPECT_EQ(fits.result, 0);
  EXPECT_EQ(fits.bytes, longest);
  EXPECT_EQ(command(0, {0x91}).result, kUsbReplyTooLong);
  EXPECT_EQ(command(0, kStrokeState, 10).result, kUsbReplyTooLong);
}

TEST_F(UsbErgometerTest, PermissionDeniedIsCountedLoggedWithTheRuleAndTriedAgainOnEachExchange) {
  const int pm = bus.addMonitor(5, "5003", fixedAnswer);
  bus.refuseOpen(pm, HidOpenFailure::PermissionDenied);
  start();
  EXPECT_EQ(discover(), (std::map<int, int>{{5, 1}}));
  EXPECT_TRUE(
      logHas("cannot open PM5 serial 5003 at /dev/fakehid0.0: permission denied. Install "
             "the udev rule 70-kelvane-ergometer.rules"));
  EXPECT_EQ(command(0, kStrokeState).result, kUsbPermissionDenied);
  EXPECT_NE(text(kUsbPermissionDenied).find("70-kelvane-ergometer.rules"), std::string::npos);
  EXPECT_EQ(backend->monitors().at(0).problem.find("permission denied"), 0u);

  // The rule installed: the next exchange opens it, without a new discovery.
  bus.refuseOpen(pm, HidOpenFailure::None);
  EXPECT_EQ(command(0, kStrokeState).result, 0);
  EXPECT_TRUE(logHas("opens now"));

  bus.refuseOpen(pm, HidOpenFailure::InUse);
  bus.unplug(pm);
  bus.replug(pm);
  discover();
  EXPECT_EQ(command(0, kStrokeState).result, kUsbDeviceInUse);
}

TEST_F(UsbErgometerTest, UnplugFailsTheExchangeAndAReplugServesTheSameUnitAgain) {
  const int pm = bus.addMonitor(3, "3001", fixedAnswer);
  start();
  discover();
  ASSERT_EQ(command(0, kStrokeState).result, 0);
  bus.unplug(pm);
  EXPECT_EQ(command(0, kStrokeState).result, kUsbDeviceGone);
  EXPECT_TRUE(logHas("read failed; the monitor is taken as unplugged"));
  EXPECT_EQ(command(0, kStrokeState).result, kUsbDeviceGone);  // not found at its path
  EXPECT_EQ(discover(), (std::map<int, int>{}));
  EXPECT_EQ(command(0, kStrokeState).result, kUsbNoSuchUnit);
  bus.replug(pm);
  EXPECT_EQ(discover(), (std::map<int, int>{{3, 1}}));
  EXPECT_EQ(command(0, kStrokeState).bytes, kStrokeStateReply);
  EXPECT_EQ(bus.openCount(pm), 2);
}

TEST_F(UsbErgometerTest, FramesToOneMonitorKeepTheGapFromThePreviousWrite) {
  EXPECT_LE(UsbSettings{}.frameGap, std::chrono::milliseconds(10));
  UsbSettings settings = immediate();
  settings.frameGap = std::chrono::milliseconds(30);
  rebuild(settings);
  const int pm = bus.addMonitor(5, "5004", fixedAnswer);
  start();
  discover();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(command(0, kStrokeState).result, 0);
  const auto written = bus.written(pm);
  ASSERT_EQ(written.size(), 4u);
  for (std::size_t i = 1; i < written.size(); ++i) {
    EXPECT_GE(written[i].when - written[i - 1].when, std::chrono::milliseconds(30)) << i;
  }
}

TEST_F(UsbErgometerTest, CallsOutOfOrderAndBadCommandsAreRefused) {
  bus.addMonitor(5, "5005", fixedAnswer);
  std::uint16_t count = 0;
  EXPECT_EQ(backend->discoverPm3s(csafe::productNameOf(5).c_str(), 0, &count), kUsbNotInitialised);
  EXPECT_EQ(command(0, kStrokeState).result, kUsbNotInitialised);
  EXPECT_EQ(backend->csafeInitProtocol(1000), kUsbNotInitialised);
  start();
  discover();
  EXPECT_EQ(command(0, {}).result, kUsbBadCommand);
  std::uint32_t wide[] = {0x1A, 0x101, 0xBF};
  std::uint32_t response[64];
  std::uint16_t length = 64;
  EXPECT_EQ(backend->csafeCommand(0, 3, wide, &length, response), kUsbBadCommand);
  EXPECT_EQ(command(0, Bytes(60, 0xF0)).result, kUsbBadCommand);  // stuffed past 120 bytes
  EXPECT_EQ(command(7, kStrokeState).result, kUsbNoSuchUnit);
}

TEST_F(UsbErgometerTest, HidLibraryThatDoesNotStartFindsNoMonitorAndIsTriedAgain) {
  bus.addMonitor(5, "5006", fixedAnswer);
  bus.startFails = true;
  EXPECT_EQ(backend->ddiInit(), 0);
  EXPECT_EQ(backend->csafeInitProtocol(100), 0);
  EXPECT_EQ(discover(), (std::map<int, int>{}));
  EXPECT_EQ(discover(), (std::map<int, int>{}));
  {
    std::lock_guard<std::mutex> lock(logMutex);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "USB: the fake bus does not start; no monitor can be found"),
              1);
  }
  bus.startFails = false;
  EXPECT_EQ(discover(), (std::map<int, int>{{5, 1}}));
  EXPECT_EQ(command(0, kStrokeState).bytes, kStrokeStateReply);
}

TEST_F(UsbErgometerTest, EveryCodeHasItsOwnText) {
  const std::int16_t codes[] = {kUsbNotInitialised, kUsbNoHidLibrary,     kUsbNoSuchUnit,
                                kUsbDeviceGone,     kUsbPermissionDenied, kUsbDeviceInUse,
                                kUsbOpenFailed,     kUsbTimeout,          kUsbMalformedReply,
                                kUsbReplyTooLong,   kUsbFrameRejected,    kUsbBadCommand,
                                kUsbNotReady};
  std::vector<std::string> texts;
  for (std::int16_t code : codes) {
    ASSERT_NE(usbErrorText(code), nullptr) << code;
    texts.push_back(text(code));
    EXPECT_LT(texts.back().size(), 255u);
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
  EXPECT_EQ(text(-1), "Unknown USB driver error");
}

}  // namespace
}  // namespace kelvane::test
