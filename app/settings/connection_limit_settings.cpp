#include "app/settings/connection_limit_settings.h"

namespace kelvane {

ConnectionLimits readConnectionLimits(SettingsStore& store, std::ostream& log) {
  ConnectionLimits limits;
  if (const auto frames = store.readNumber(kMaxQueuedFramesSettingName); frames && *frames > 0) {
    limits.maxQueuedFrames = *frames;
  }
  if (const auto bytes = store.readNumber(kMaxQueuedBytesSettingName); bytes && *bytes > 0) {
    limits.maxQueuedBytes = *bytes;
  }
  log << "Outgoing queue per client: at most " << limits.maxQueuedFrames << " frames and "
      << limits.maxQueuedBytes << " bytes" << std::endl;
  return limits;
}

}  // namespace kelvane
