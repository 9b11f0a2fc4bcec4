// The real console program with --bluetooth and the settings: it registers the rower with
// BlueZ on the system bus, says in one line when there is none and serves pages all the same,
// and refuses values it cannot use before anything starts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ftms_protocol.h"
#include "tests/support/app_test_support.h"
#include "tests/support/fake_bluez.h"
#include "tests/support/free_port.h"
#include "tests/support/kelvane_process.h"
#include "tests/support/private_dbus.h"
#include "tests/support/ws_test_client.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::KelvaneProcess;
using test::readFile;
using test::waitUntil;

constexpr const char* kSecret = "0123456789abcdefghijABCDEFGHIJ";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class KelvaneBluetooth : public ::testing::Test {
 protected:
  std::string log() const { return readFile(temporary / "Kelvane.Log").value_or(""); }
  bool logHolds(const std::string& part) {
    return waitUntil([&] { return contains(log(), part); });
  }
  std::unique_ptr<KelvaneProcess> start(std::vector<std::string> arguments,
                                        const std::string& busAddress) {
    arguments.insert(arguments.end(), {"--port", std::to_string(port), "--simulate", "start=0"});
    return std::make_unique<KelvaneProcess>(
        arguments, KelvaneProcess::Environment{{"TMPDIR", temporary.path()},
                                               {"XDG_CONFIG_HOME", config.path()},
                                               {"XDG_RUNTIME_DIR", std::nullopt},
                                               {"DISPLAY", std::nullopt},
                                               {"KELVANE_SUMMARY_SECRET", kSecret},
                                               {"DBUS_SYSTEM_BUS_ADDRESS", busAddress}});
  }
  void writeSetting(const std::string& name, const std::string& value) {
    std::filesystem::create_directories(config / "Morwen/Kelvane");
    test::writeFile(config / ("Morwen/Kelvane/" + name), value);
  }

  std::uint16_t port = test::freeLoopbackPort();
  test::TemporaryTestFolder temporary;
  test::TemporaryTestFolder config;
};

TEST_F(KelvaneBluetooth, TheSettingOffersTheMonitorToBlueZ) {
  test::PrivateDbus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  test::FakeBluez fake(bus.address());
  writeSetting("bluetooth", "0\n");
  writeSetting("bluetoothRate", "2");
  auto program = start({}, bus.address());
  const std::optional<test::FakeApplication> app = fake.waitForApplication(20s);
  ASSERT_TRUE(app) << fake.log() << log();
  EXPECT_TRUE(app->characteristics.count(ftms::kRowerDataUuid));
  const std::optional<test::FakeAdvertisement> ad = fake.waitForAdvertisement(20s);
  ASSERT_TRUE(ad) << fake.log();
  EXPECT_LE(ad->localName.size(), 15u);
  EXPECT_EQ(ad->localName.substr(ad->localName.size() - 2), " 0");
  EXPECT_TRUE(logHolds("Bluetooth: offering monitor 0 as the rower")) << log();
  EXPECT_TRUE(logHolds("2 Rower Data a second")) << log();
  EXPECT_TRUE(logHolds("monitor 0 is offered as the rower")) << log();
}

TEST_F(KelvaneBluetooth, WithoutABusOneLineSaysSoAndPagesAreServed) {
  auto program = start({"--bluetooth"}, "unix:path=/nonexistent/kelvane-no-bus");
  ASSERT_TRUE(logHolds("Starting pm 3 server on port")) << log();
  test::WsTestClient page;
  ASSERT_TRUE(page.connect("127.0.0.1", port));
  const std::optional<std::string> started = page.nextMessage(20s);
  ASSERT_TRUE(started);
  EXPECT_TRUE(contains(*started, "\"Started\"")) << *started;
  EXPECT_TRUE(logHolds("Bluetooth: no system bus")) << log();
  EXPECT_TRUE(program->running());
}

TEST_F(KelvaneBluetooth, OffForThisRunLeavesTheSettingAloneAndBadValuesAreRefused) {
  writeSetting("bluetooth", "0");
  {
    auto program = start({"--bluetooth", "off"}, "unix:path=/nonexistent/kelvane-no-bus");
    ASSERT_TRUE(logHolds("Starting pm 3 server on port")) << log();
    EXPECT_FALSE(contains(log(), "Bluetooth")) << log();
  }
  for (const char* value : {"256", "-1", "first", ""}) {
    auto program = start({"--bluetooth=" + std::string(value)}, "");
    EXPECT_EQ(program->waitForExit(), 2) << value;
    EXPECT_TRUE(contains(program->standardError(), "--bluetooth takes off or a device number"))
        << program->standardError();
  }
  writeSetting("bluetooth", "hci0");
  auto program = start({}, "");
  EXPECT_EQ(program->waitForExit(), 1);
  EXPECT_TRUE(contains(program->standardError(), "the setting bluetooth cannot be used"))
      << program->standardError();
  writeSetting("bluetooth", "1");
  writeSetting("bluetoothRate", "5");
  auto again = start({}, "");
  EXPECT_EQ(again->waitForExit(), 1);
  EXPECT_TRUE(contains(again->standardError(), "bluetoothRate")) << again->standardError();
}

}  // namespace
}  // namespace kelvane
