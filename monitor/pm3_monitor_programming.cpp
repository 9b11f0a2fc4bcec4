// Programming a workout: the frames that set it up, each one exchange through the SDK.
#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"
#include "sdk/csafe_arguments.h"

namespace kelvane {

void PM3Monitor::programWorkout(const std::vector<std::vector<std::uint8_t>>& frames) {
  for (const std::vector<std::uint8_t>& frame : frames) {
    if (frame.empty() || frame.size() > kMaxCommandElements) {
      throw PM3Exception(2, "programWorkout: a frame longer than the command buffer");
    }
    prepareCommand();
    for (std::uint8_t byte : frame) addCommandByte(byte);
    sendCommand("programWorkout tkcmdsetCSAFE_command");
  }
  // The new workout's values are read on the next poll, not a second later.
  lastTrainingTime = MonotonicTime();
}

}  // namespace kelvane
