#include "app/settings/usb_frame_gap_setting.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "base/ascii_text.h"
#include "sdk/usb/usb_ergometer.h"

namespace kelvane {

std::chrono::milliseconds readUsbFrameGap(SettingsStore& store) {
  const std::string range =
      "a whole number of milliseconds from 0 to " + std::to_string(usb::kMaxFrameGap.count());
  const std::optional<std::uint32_t> stored = store.readNumber(kUsbFrameGapSettingName);
  if (!stored) {
    // Missing is the default; present but not a number is a mistake to be told.
    const std::optional<std::string> text = store.readText(kUsbFrameGapSettingName);
    if (text && !trimAsciiSpace(*text).empty()) {
      throw std::runtime_error(store.describe(kUsbFrameGapSettingName) + " must be " + range);
    }
    return usb::kDefaultFrameGap;
  }
  if (*stored > static_cast<std::uint32_t>(usb::kMaxFrameGap.count())) {
    throw std::runtime_error(store.describe(kUsbFrameGapSettingName) + " must be " + range +
                             ", not " + std::to_string(*stored));
  }
  return std::chrono::milliseconds(*stored);
}

}  // namespace kelvane
