// The notify slots: each passes its report to the handler, when one is bound.
#include "monitor/pm3_monitor.h"

namespace kelvane {

void PM3Monitor::notifyStrokePhase(StrokePhase newPhase, std::int32_t durationMs) {
  if (handler) handler->onStrokePhase(this, newPhase, durationMs);
}

void PM3Monitor::notifyLiveForce(const std::uint16_t* points, std::uint16_t fromIndex,
                                 std::uint16_t toCount) {
  if (handler) handler->onLiveForce(this, points, fromIndex, toCount);
}

void PM3Monitor::notifyStrokeData(StrokeData* data) {
  if (handler) handler->onStrokeData(this, data);
}

void PM3Monitor::notifyTrainingData() {
  if (handler) handler->onTrainingData(this, &trainingData);
}

}  // namespace kelvane
