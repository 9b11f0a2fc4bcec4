// The stored frame gap of the USB backend: the default when missing, a bad value refused by
// a message that names the setting.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/settings/usb_frame_gap_setting.h"
#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

TEST(UsbFrameGapSetting, MissingIsTheDefaultAndOnlyZeroToOneHundredMillisecondsAreTaken) {
  MemorySettingsStore store;
  EXPECT_EQ(readUsbFrameGap(store).count(), 8);
  for (std::uint32_t ms : {0u, 50u, 100u}) {
    store.numbers["usbFrameGap"] = ms;
    EXPECT_EQ(readUsbFrameGap(store).count(), ms);
  }
  const struct {
    const char* name;
    std::optional<std::uint32_t> number;
    std::string text;
  } refused[] = {{"too long", 101u, "101"}, {"not a number", std::nullopt, "fast"}};
  for (const auto& c : refused) {
    store.numbers.erase("usbFrameGap");
    if (c.number) store.numbers["usbFrameGap"] = *c.number;
    store.texts["usbFrameGap"] = c.text;
    try {
      readUsbFrameGap(store);
      ADD_FAILURE() << c.name << ": taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("usbFrameGap"), std::string::npos) << c.name;
      EXPECT_NE(std::string(e.what()).find("from 0 to 100"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelvane::test
