#include "app/settings/connection_limit_settings.h"

#include "app/settings/number_setting.h"

namespace kelvane {

ConnectionLimits readConnectionLimits(SettingsStore& store, std::ostream& log) {
  ConnectionLimits limits;
  if (const auto frames = readNumberSetting(store, settingEntry(kMaxQueuedFramesSettingName))) {
    limits.maxQueuedFrames = *frames;
  }
  if (const auto bytes = readNumberSetting(store, settingEntry(kMaxQueuedBytesSettingName))) {
    limits.maxQueuedBytes = *bytes;
  }
  log << "Outgoing queue per client: at most " << limits.maxQueuedFrames << " frames and "
      << limits.maxQueuedBytes << " bytes" << std::endl;
  return limits;
}

}  // namespace kelvane
