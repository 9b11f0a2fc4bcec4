// The one rule for number settings, for every number the table has: a value outside the
// declared range, or no whole number at all, is refused with a message naming the setting and
// its range; missing or empty is the default; digits kept as text (a REG_SZ made with regedit)
// read as the number.
#include "app/settings/number_setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/setting_table.h"
#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

// What users typed where a number belongs: a user's "unlimited", a word, a real, and
// numbers past what the store can hold.
const std::vector<std::string> kNeverNumbers = {"-1", "abc", "1e3", "10000000000", "12 34", "0x10"};

TEST(NumberSetting, EveryNumberOutsideItsRangeIsRefusedNamingTheSettingAndTheRange) {
  for (const SettingEntry& entry : kSettingTable) {
    if (entry.type != SettingType::Number) continue;
    std::vector<std::string> refused = kNeverNumbers;
    if (entry.least > 0) refused.push_back(std::to_string(entry.least - 1));
    if (entry.most < kLargestSettingNumber) refused.push_back(std::to_string(entry.most + 1ull));
    for (const std::string& value : refused) {
      MemorySettingsStore store;
      store.texts[entry.name] = value;
      try {
        checkNumberSettings(store);
        ADD_FAILURE() << entry.name << " took \"" << value << "\"";
      } catch (const SettingRefused& refusal) {
        const std::string message = refusal.what();
        EXPECT_NE(message.find(std::string("setting ") + entry.name), std::string::npos) << message;
        EXPECT_NE(message.find("\"" + value + "\", is not " + numberRangeText(entry)),
                  std::string::npos)
            << message;
      }
    }
    // The ends of the range are taken, as numbers and as digits kept as text.
    for (const std::uint32_t value : {entry.least, entry.most}) {
      MemorySettingsStore numbers;
      numbers.numbers[entry.name] = value;
      EXPECT_EQ(readNumberSetting(numbers, entry), value) << entry.name;
      MemorySettingsStore texts;
      texts.texts[entry.name] = " " + std::to_string(value) + "\n";
      EXPECT_EQ(readNumberSetting(texts, entry), value) << entry.name;
    }
    MemorySettingsStore empty;
    EXPECT_EQ(readNumberSetting(empty, entry), std::nullopt) << entry.name;
    empty.texts[entry.name] = "  ";
    EXPECT_EQ(readNumberSetting(empty, entry), std::nullopt) << entry.name;
    EXPECT_EQ(std::to_string(numberSettingOrDefault(empty, entry)), entry.defaultValue);
  }
}

TEST(NumberSetting, TheRangeIsSaidTheWayTheMessagesSayIt) {
  EXPECT_EQ(numberRangeText(settingEntry("port")), "a whole number from 1 to 65535");
  EXPECT_EQ(numberRangeText(settingEntry("usbFrameGap")),
            "a whole number of milliseconds from 0 to 100");
}

}  // namespace
}  // namespace kelvane::test
