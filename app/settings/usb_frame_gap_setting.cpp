#include "app/settings/usb_frame_gap_setting.h"

#include "app/settings/number_setting.h"
#include "sdk/usb/usb_ergometer.h"

namespace kelvane {

static_assert(settingEntry(kUsbFrameGapSettingName).most == usb::kMaxFrameGap.count(),
              "the table's range of usbFrameGap is the USB backend's");

std::chrono::milliseconds readUsbFrameGap(SettingsStore& store) {
  if (const auto stored = readNumberSetting(store, settingEntry(kUsbFrameGapSettingName))) {
    return std::chrono::milliseconds(*stored);
  }
  return usb::kDefaultFrameGap;
}

}  // namespace kelvane
