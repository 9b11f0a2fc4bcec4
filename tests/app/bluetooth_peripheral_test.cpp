// Asking for the Bluetooth rower: --bluetooth [DEVICE] and the settings bluetooth and
// bluetoothRate, and the name the rower is advertised under.
#include "app/bluetooth_peripheral.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/command_line.h"
#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

std::optional<std::string> bluetoothOption(std::vector<const char*> words) {
  words.insert(words.begin(), "kelvane");
  CommandLine line;
  std::string error;
  EXPECT_TRUE(parseCommandLine(static_cast<int>(words.size()), words.data(), &line, &error))
      << error;
  return startupOptionsFrom(line, "LINUX", "").bluetooth;
}

TEST(BluetoothOption, TheDeviceMayBeLeftOutBeforeAnotherOptionOrTheEnd) {
  EXPECT_EQ(bluetoothOption({"--bluetooth"}), "0");
  EXPECT_EQ(bluetoothOption({"--bluetooth", "--port", "9100"}), "0");
  EXPECT_EQ(bluetoothOption({"--bluetooth", "3"}), "3");
  EXPECT_EQ(bluetoothOption({"--bluetooth=off"}), "off");
  EXPECT_EQ(bluetoothOption({}), std::nullopt);
}

TEST(BluetoothSettings, TheOptionWinsOverTheSettingAndOffIsOff) {
  MemorySettingsStore store;
  EXPECT_FALSE(loadBluetooth(std::nullopt, store, "rowpc"));
  store.texts[settingName("bluetooth")] = " 2\n";
  store.numbers[settingName("bluetoothRate")] = 4;
  const std::optional<BluetoothSettings> fromSetting = loadBluetooth(std::nullopt, store, "rowpc");
  ASSERT_TRUE(fromSetting);
  EXPECT_EQ(fromSetting->deviceNr, 2);
  EXPECT_EQ(fromSetting->notificationsPerSecond, 4);
  EXPECT_EQ(fromSetting->localName, "rowpc 2");
  EXPECT_EQ(loadBluetooth(std::string("1"), store, "rowpc")->deviceNr, 1);
  EXPECT_FALSE(loadBluetooth(std::string("off"), store, "rowpc"));
  store.texts[settingName("bluetooth")] = "off";
  EXPECT_FALSE(loadBluetooth(std::nullopt, store, "rowpc"));
}

TEST(BluetoothSettings, ValuesThatCannotBeUsedNameTheirSource) {
  const struct {
    std::optional<std::string> option;
    std::string setting;
    std::uint32_t rate;
    const char* named;
  } cases[] = {
      {std::nullopt, "hci0", 1, "the setting bluetooth"},
      {std::nullopt, "256", 1, "the setting bluetooth"},
      {std::string("x"), "0", 1, "--bluetooth"},
      {std::nullopt, "0", 0, "the setting bluetoothRate"},
      {std::nullopt, "0", 5, "the setting bluetoothRate"},
  };
  for (const auto& c : cases) {
    MemorySettingsStore store;
    store.texts[settingName("bluetooth")] = c.setting;
    store.numbers[settingName("bluetoothRate")] = c.rate;
    try {
      loadBluetooth(c.option, store, "rowpc");
      ADD_FAILURE() << c.setting << " was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
  }
}

TEST(BluetoothSettings, TheAdvertisedNameFitsALegacyAdvertisementAndIsPrintableAscii) {
  EXPECT_EQ(rowerLocalName("boathouse-erg-12.club.example", 0), "boathouse-erg 0");
  EXPECT_EQ(rowerLocalName("boathouse-erg-12.club.example", 255), "boathouse-e 255");
  EXPECT_EQ(rowerLocalName("r\xC3\xBC der", 1), "r---der 1");
  EXPECT_EQ(rowerLocalName("", 1), "Kelvane 1");
  for (int device : {0, 9, 10, 255}) {
    EXPECT_LE(rowerLocalName("a-very-long-station-name", device).size(), kMaxLocalNameBytes);
  }
}

}  // namespace
}  // namespace kelvane::test
