// Placeholder bodies until the command channel and sampling land; replaced by them.
#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"

void PM3Monitor::initSdk() { throw PM3Exception(1, "Init error, ergometer device not found."); }
void PM3Monitor::discoverUnits() { unitCount = 0; }
void PM3Monitor::initMonitor(std::uint16_t u, PM3MonitorHandler* h) {
  unit = u;
  handler = h;
  throw PM3Exception(1, "Init error, ergometer device not found.");
}
void PM3Monitor::poll() {}
void PM3Monitor::highResolutionUpdate() {}
void PM3Monitor::notifyStrokePhase(StrokePhase p, std::int32_t d) {
  if (handler) handler->onStrokePhase(this, p, d);
}
void PM3Monitor::notifyLiveForce(const std::uint16_t* points, std::uint16_t from,
                                 std::uint16_t to) {
  if (handler) handler->onLiveForce(this, points, from, to);
}
void PM3Monitor::notifyStrokeData(StrokeData* d) {
  if (handler) handler->onStrokeData(this, d);
}
void PM3Monitor::notifyTrainingData() {
  if (handler) handler->onTrainingData(this, &trainingData);
}
void PM3Monitor::resetMonitor() {}
