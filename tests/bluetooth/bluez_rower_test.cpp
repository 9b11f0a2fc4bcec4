// The rower through BlueZ's D-Bus API, against the fake BlueZ on a private bus: what
// bluetoothd reads back, what the phone reads, writes and hears, and the rower's conduct when
// BlueZ is slow, absent, or restarted.
#include "bluetooth/linux/bluez_rower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "bluetooth/ftms_protocol.h"
#include "tests/support/fake_bluez.h"
#include "tests/support/log_sink.h"
#include "tests/support/private_dbus.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

constexpr milliseconds kWait = 10s;

struct RowerOnFakeBluez {
  explicit RowerOnFakeBluez(FakeBluezOptions options = {}) {
    EXPECT_FALSE(bus.address().empty()) << bus.error();
    fake = std::make_unique<FakeBluez>(bus.address(), options);
    EXPECT_TRUE(fake->running()) << fake->log();
  }
  void startRower(BluetoothSettings settings = {}) {
    settings.retryAfter = 300ms;
    rower = std::make_unique<BluezRower>(settings, log);
  }
  RowerView& view() { return static_cast<RowerView&>(rower->recordObserver()); }

  PrivateDbus bus;
  std::unique_ptr<FakeBluez> fake;
  LogSink log;
  std::unique_ptr<BluezRower> rower;  // last: gone before the fake and the bus
};

TEST(BluezRower, RegistersAnFtmsRowerAndAnAdvertisementBluetoothdAccepts) {
  RowerOnFakeBluez rig;
  BluetoothSettings settings;
  settings.deviceNr = 2;
  settings.localName = "rowpc 2";
  rig.startRower(settings);
  const std::optional<FakeApplication> app = rig.fake->waitForApplication(kWait);
  ASSERT_TRUE(app) << rig.fake->log() << rig.log.text();
  ASSERT_EQ(app->services.size(), 1u);
  EXPECT_EQ(app->services.begin()->second, ftms::kServiceUuid);
  const std::map<std::string, std::vector<std::string>> flags = {
      {ftms::kFeatureUuid, {"read"}},
      {ftms::kRowerDataUuid, {"notify"}},
      {ftms::kTrainingStatusUuid, {"read", "notify"}},
      {ftms::kMachineStatusUuid, {"notify"}},
      {ftms::kControlPointUuid, {"write", "indicate"}},
  };
  ASSERT_EQ(app->characteristics.size(), flags.size());
  for (const auto& [uuid, expected] : flags) {
    ASSERT_TRUE(app->characteristics.count(uuid)) << uuid;
    EXPECT_EQ(app->characteristics.at(uuid).flags, expected) << uuid;
  }

  const std::optional<FakeAdvertisement> ad = rig.fake->waitForAdvertisement(kWait);
  ASSERT_TRUE(ad) << rig.fake->log();
  EXPECT_EQ(ad->type, "peripheral");
  EXPECT_EQ(ad->serviceUuids, std::vector<std::string>{"1826"});
  EXPECT_EQ(ad->serviceData.at("1826"), (Bytes{0x01, 0x10, 0x00}));  // available; a rower
  EXPECT_EQ(ad->localName, "rowpc 2");
  // Within a legacy advertisement even with the discoverable flags, and the name whole.
  EXPECT_LE(ad->advertisingBytes + 3, 31u);
  EXPECT_LE(2 + ad->localName.size() + ad->advertisingBytes + 3, 31u);
  EXPECT_TRUE(
      rig.log.waitFor("monitor 2 is offered as the rower \"rowpc 2\" on /org/bluez/hci0", kWait))
      << rig.log.text();
  EXPECT_TRUE(rig.fake->refusals().empty());

  // The phone reads what the rower can do (heart rate among it) and its state.
  EXPECT_EQ(rig.fake->readValue(ftms::kFeatureUuid, kWait), featureValue(true));
  EXPECT_EQ(rig.fake->readValue(ftms::kTrainingStatusUuid, kWait),
            (Bytes{0x00, ftms::kTrainingIdle}));
  // A notifying-only characteristic cannot be read: bluetoothd says so before the call.
  EXPECT_FALSE(rig.fake->readValue(ftms::kRowerDataUuid, kWait));
}

// The control point, from a connected phone: each write answered by an indication of 0x80,
// the op code and the result; what succeeds shows in Fitness Machine Status.
TEST(BluezRower, ControlPointAnswersEveryRequestAsTheServiceDefines) {
  const std::string other = "/org/bluez/hci0/dev_66_77_88_99_AA_BB";
  const struct {
    const char* name;
    bool inControl;      // the phone requested control first
    std::string device;  // who writes
    Bytes write;
    Bytes indication;       // empty: none expected
    Bytes status;           // the Fitness Machine Status that follows; empty: none
    std::string dbusError;  // the WriteValue's error, if any
  } cases[] = {
      {"request control", false, kPhoneDevice, {0x00}, {0x80, 0x00, 0x01}, {}, ""},
      {"request control again", true, kPhoneDevice, {0x00}, {0x80, 0x00, 0x01}, {}, ""},
      {"another phone's request while controlled", true, other, {0x00}, {0x80, 0x00, 0x05}, {}, ""},
      {"request control with a parameter",
       false,
       kPhoneDevice,
       {0x00, 0x01},
       {0x80, 0x00, 0x03},
       {},
       ""},
      {"reset before control", false, kPhoneDevice, {0x01}, {0x80, 0x01, 0x05}, {}, ""},
      {"start before control", false, kPhoneDevice, {0x07}, {0x80, 0x07, 0x05}, {}, ""},
      {"stop before control", false, kPhoneDevice, {0x08, 0x01}, {0x80, 0x08, 0x05}, {}, ""},
      {"another phone's start", true, other, {0x07}, {0x80, 0x07, 0x05}, {}, ""},
      {"reset", true, kPhoneDevice, {0x01}, {0x80, 0x01, 0x01}, {0x01}, ""},
      {"start or resume", true, kPhoneDevice, {0x07}, {0x80, 0x07, 0x01}, {0x04}, ""},
      {"stop", true, kPhoneDevice, {0x08, 0x01}, {0x80, 0x08, 0x01}, {0x02, 0x01}, ""},
      {"pause", true, kPhoneDevice, {0x08, 0x02}, {0x80, 0x08, 0x01}, {0x02, 0x02}, ""},
      {"stop without its parameter", true, kPhoneDevice, {0x08}, {0x80, 0x08, 0x03}, {}, ""},
      {"stop with an unknown parameter",
       true,
       kPhoneDevice,
       {0x08, 0x03},
       {0x80, 0x08, 0x03},
       {},
       ""},
      {"reset with a parameter", true, kPhoneDevice, {0x01, 0x00}, {0x80, 0x01, 0x03}, {}, ""},
      {"set target power (not supported)",
       true,
       kPhoneDevice,
       {0x05, 0xC8, 0x00},
       {0x80, 0x05, 0x02},
       {},
       ""},
      {"an unknown op code before control",
       false,
       kPhoneDevice,
       {0x42},
       {0x80, 0x42, 0x02},
       {},
       ""},
      {"nothing at all", true, kPhoneDevice, {}, {}, {}, "org.bluez.Error.InvalidValueLength"},
  };
  RowerOnFakeBluez rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rower for each row, registered before the phone subscribes.
    rig.rower.reset();
    const std::size_t logged = rig.log.size();
    rig.startRower();
    ASSERT_TRUE(rig.log.waitFor("is offered as the rower", kWait, logged)) << rig.fake->log();
    ASSERT_EQ(rig.fake->startNotify(ftms::kControlPointUuid, kWait), "");
    ASSERT_EQ(rig.fake->startNotify(ftms::kMachineStatusUuid, kWait), "");
    std::size_t indications = 0;
    if (c.inControl) {
      ASSERT_EQ(rig.fake->writeValue(ftms::kControlPointUuid, {0x00}, kPhoneDevice, kWait), "");
      ASSERT_TRUE(rig.fake->waitForValues(
          ftms::kControlPointUuid, [](const auto& v) { return v.size() == 1; }, kWait));
      indications = 1;
    }
    EXPECT_EQ(rig.fake->writeValue(ftms::kControlPointUuid, c.write, c.device, kWait), c.dbusError);
    if (!c.indication.empty()) {
      ASSERT_TRUE(rig.fake->waitForValues(
          ftms::kControlPointUuid, [&](const auto& v) { return v.size() > indications; }, kWait));
      EXPECT_EQ(rig.fake->values(ftms::kControlPointUuid).back(), c.indication);
    }
    // A status follows at once if any; a write that does nothing sends none (give it time).
    const bool status = rig.fake->waitForValues(
        ftms::kMachineStatusUuid, [](const auto& v) { return !v.empty(); },
        c.status.empty() ? 200ms : kWait);
    if (c.status.empty()) {
      EXPECT_FALSE(status) << "an unexpected status";
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(rig.fake->values(ftms::kMachineStatusUuid).front(), c.status);
    }
  }
}

TEST(BluezRower, StopHoldsTheValuesUntilStartAndResetCountsFromZero) {
  RowerOnFakeBluez rig;
  rig.startRower();
  ASSERT_TRUE(rig.fake->waitForApplication(kWait));
  StrokeData stroke;
  stroke.distance = 100;
  stroke.time = 30;
  stroke.strokesPerMinute = 24;
  rig.view().onStrokeRecord(0, stroke, TimePoint());
  ASSERT_EQ(rig.fake->startNotify(ftms::kControlPointUuid, kWait), "");
  ASSERT_EQ(rig.fake->writeValue(ftms::kControlPointUuid, {0x00}, kPhoneDevice, kWait), "");
  ASSERT_EQ(rig.fake->writeValue(ftms::kControlPointUuid, {0x08, 0x02}, kPhoneDevice, kWait), "");
  stroke.distance = 110;
  rig.view().onStrokeRecord(0, stroke, TimePoint());
  EXPECT_EQ(rig.view().values().strokeCount, 1u);
  EXPECT_EQ(rig.view().values().totalDistance, 100u);
  ASSERT_EQ(rig.fake->writeValue(ftms::kControlPointUuid, {0x07}, kPhoneDevice, kWait), "");
  EXPECT_EQ(rig.view().values().strokeCount, 2u);
  EXPECT_EQ(rig.view().values().totalDistance, 110u);
  ASSERT_EQ(rig.fake->writeValue(ftms::kControlPointUuid, {0x01}, kPhoneDevice, kWait), "");
  EXPECT_EQ(rig.view().values().strokeCount, 0u);
  EXPECT_EQ(rig.view().values().totalDistance, 0u);
  stroke.distance = 125;
  rig.view().onStrokeRecord(0, stroke, TimePoint());
  EXPECT_EQ(rig.view().values().strokeCount, 1u);
  EXPECT_EQ(rig.view().values().totalDistance, 15u);
}

// Nothing wakes the rower here (no record comes): its timer alone sends Rower Data, four
// times a second as set. One quick interval among several is enough: a loaded machine may
// delay some, never hasten them.
TEST(BluezRower, RowerDataComesAsOftenAsTheRateIsSet) {
  RowerOnFakeBluez rig;
  BluetoothSettings settings;
  settings.notificationsPerSecond = 4;
  rig.startRower(settings);
  ASSERT_TRUE(rig.log.waitFor("is offered as the rower", kWait)) << rig.fake->log();
  ASSERT_EQ(rig.fake->startNotify(ftms::kRowerDataUuid, kWait), "");
  // The complete sets of values heard: notifications without "more data".
  const auto complete = [](const std::vector<Bytes>& values) {
    return std::count_if(values.begin(), values.end(),
                         [](const Bytes& v) { return !v.empty() && !(v[0] & 0x01); });
  };
  std::ptrdiff_t heard = 0;
  auto heardAt = std::chrono::steady_clock::now();
  auto shortest = std::chrono::steady_clock::duration::max();
  for (int interval = 0; interval < 8; ++interval) {
    const std::ptrdiff_t before = heard;
    ASSERT_TRUE(rig.fake->waitForValues(
        ftms::kRowerDataUuid,
        [&](const std::vector<Bytes>& values) {
          heard = complete(values);
          return heard > before;
        },
        kWait));
    const auto now = std::chrono::steady_clock::now();
    // The first set starts the clock; two sets at one wake-up are no interval of their own.
    if (before > 0 && heard == before + 1) shortest = std::min(shortest, now - heardAt);
    heardAt = now;
  }
  EXPECT_LT(shortest, 400ms) << "Rower Data came at most every "
                             << std::chrono::duration_cast<milliseconds>(shortest).count()
                             << " ms, set to every 250 ms";
}

TEST(BluezRower, RegistersAgainWithinTwoSecondsWhenBluetoothdReturns) {
  RowerOnFakeBluez rig;
  rig.startRower();
  ASSERT_TRUE(rig.fake->waitForApplication(kWait));
  ASSERT_TRUE(rig.fake->waitForAdvertisement(kWait));
  for (int restart = 0; restart < 2; ++restart) {
    const std::size_t before = rig.log.size();
    rig.fake.reset();  // bluetoothd stops: org.bluez leaves the bus
    ASSERT_TRUE(rig.log.waitFor("BlueZ left the system bus", kWait, before)) << rig.log.text();
    const auto started = std::chrono::steady_clock::now();
    rig.fake = std::make_unique<FakeBluez>(rig.bus.address());
    ASSERT_TRUE(rig.fake->waitForApplication(2s)) << rig.fake->log() << rig.log.text();
    ASSERT_TRUE(rig.fake->waitForAdvertisement(2s)) << rig.fake->log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(rig.log.waitFor("is offered as the rower", kWait, before));
    // The new daemon's phone gets Rower Data as before.
    ASSERT_EQ(rig.fake->startNotify(ftms::kRowerDataUuid, kWait), "");
    EXPECT_TRUE(rig.fake->waitForValues(
        ftms::kRowerDataUuid, [](const auto& v) { return !v.empty(); }, kWait));
  }
}

TEST(BluezRower, ASlowBluetoothdIsWaitedForWithoutHoldingUpTheRecords) {
  FakeBluezOptions slow;
  slow.replyDelay = 1500ms;
  RowerOnFakeBluez rig(slow);
  rig.startRower();
  // While bluetoothd takes its time, the data thread's calls return at once.
  StrokeData stroke;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    stroke.distance = static_cast<std::uint16_t>(i);
    rig.view().onStrokeRecord(0, stroke, TimePoint());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_FALSE(rig.fake->waitForApplication(500ms));
  ASSERT_TRUE(rig.fake->waitForApplication(kWait)) << rig.fake->log();
  EXPECT_TRUE(rig.log.waitFor("is offered as the rower", kWait)) << rig.log.text();
  EXPECT_EQ(rig.view().values().strokeCount, 1000u);
}

TEST(BluezRower, ARefusalIsLoggedWithBlueZsErrorAndAskedAgain) {
  FakeBluezOptions refusing;
  refusing.refuseApplications = 2;
  RowerOnFakeBluez rig(refusing);
  rig.startRower();  // asks again 300 ms after a refusal
  EXPECT_TRUE(
      rig.log.waitFor("BlueZ refused the rower's GATT application on /org/bluez/hci0: "
                      "org.bluez.Error.Failed (Failed to create entry in database)",
                      kWait))
      << rig.log.text();
  ASSERT_TRUE(rig.fake->waitForApplication(kWait)) << rig.fake->log();
  EXPECT_EQ(rig.fake->refusals().size(), 2u);
  EXPECT_TRUE(rig.log.waitFor("is offered as the rower", kWait));
  // The same refusal twice is one line.
  const std::string text = rig.log.text();
  EXPECT_EQ(text.find("refused"), text.rfind("refused")) << text;
}

// Without BlueZ the rower says so once, and registers as soon as BlueZ can take it.
TEST(BluezRower, SaysOnceWhatIsMissingAndRegistersWhenItComes) {
  {
    PrivateDbus bus;
    LogSink log;
    BluetoothSettings settings;
    auto rower = std::make_unique<BluezRower>(settings, log);
    ASSERT_TRUE(log.waitFor("BlueZ (org.bluez) is not on the system bus", kWait)) << log.text();
    FakeBluez late(bus.address());
    EXPECT_TRUE(late.waitForApplication(2s)) << late.log() << log.text();
    EXPECT_TRUE(log.waitFor("is offered as the rower", kWait));
    rower.reset();
    const std::string text = log.text();
    EXPECT_EQ(text.find("not on the system bus"), text.rfind("not on the system bus")) << text;
  }
  {
    FakeBluezOptions noAdapter;
    noAdapter.adapter = false;
    RowerOnFakeBluez rig(noAdapter);
    rig.startRower();
    EXPECT_TRUE(rig.log.waitFor("BlueZ has no Bluetooth LE adapter", kWait)) << rig.log.text();
    ASSERT_TRUE(rig.fake->plugInAdapter(kWait));
    EXPECT_TRUE(rig.fake->waitForApplication(2s)) << rig.fake->log() << rig.log.text();
  }
  {
    PrivateDbus bus;  // restores the variable at its end
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kelvane-test-bus", 1);
    LogSink log;
    auto rower = std::make_unique<BluezRower>(BluetoothSettings{}, log);
    EXPECT_TRUE(log.waitFor("no system bus", kWait)) << log.text();
    rower.reset();  // ends at once
  }
}

}  // namespace
}  // namespace kelvane::test
