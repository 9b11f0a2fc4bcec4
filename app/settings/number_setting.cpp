#include "app/settings/number_setting.h"

#include <limits>

#include "app/whole_number.h"
#include "base/ascii_text.h"
#include "base/log_text.h"

namespace kelvane {
namespace {

[[noreturn]] void refuse(SettingsStore& store, const SettingEntry& entry,
                         const std::string& found) {
  throw SettingRefused(store.describe(entry.name) + ", \"" + loggedValue(found) + "\", is not " +
                       numberRangeText(entry) + "; remove it for the default, " +
                       entry.defaultValue);
}

}  // namespace

std::string numberRangeText(const SettingEntry& entry) {
  const std::string unit = entry.unit && *entry.unit ? std::string(" of ") + entry.unit : "";
  return "a whole number" + unit + " from " + std::to_string(entry.least) + " to " +
         std::to_string(entry.most);
}

std::optional<std::uint32_t> readNumberSetting(SettingsStore& store, const SettingEntry& entry) {
  std::optional<std::uint32_t> value = store.readNumber(entry.name);
  if (!value) {
    // Not a number to the store: missing (or empty), digits in a text value, or something
    // else, which is shown as found.
    const std::optional<std::string> text = store.readText(entry.name);
    if (!text) return std::nullopt;
    const std::string found(trimAsciiSpace(*text));
    if (found.empty()) return std::nullopt;
    const std::optional<std::uint64_t> digits =
        parseWholeNumber(found, std::numeric_limits<std::uint32_t>::max());
    if (!digits) refuse(store, entry, found);
    value = static_cast<std::uint32_t>(*digits);
  }
  if (*value < entry.least || *value > entry.most) refuse(store, entry, std::to_string(*value));
  return value;
}

std::uint32_t numberSettingOrDefault(SettingsStore& store, const SettingEntry& entry) {
  if (const std::optional<std::uint32_t> value = readNumberSetting(store, entry)) return *value;
  const std::optional<std::uint64_t> fallback =
      parseWholeNumber(entry.defaultValue, std::numeric_limits<std::uint32_t>::max());
  return static_cast<std::uint32_t>(fallback.value_or(0));
}

void checkNumberSettings(SettingsStore& store) {
  for (const SettingEntry& entry : kSettingTable) {
    if (entry.type == SettingType::Number) readNumberSetting(store, entry);
  }
}

}  // namespace kelvane
