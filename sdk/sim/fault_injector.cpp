#include "sdk/sim/fault_injector.h"

namespace kelvane::sim {

FaultInjector::FaultInjector(const FaultPlan& plan, int unit, std::uint64_t seed)
    : hit_(plan.unit == FaultPlan::kEveryUnit || plan.unit == unit), random_(seed) {
  if (!hit_) return;
  if (plan.plugInAtSeconds) plugInAt_ = secondsToMicros(*plan.plugInAtSeconds);
  if (plan.unplugAtSeconds) unplugAt_ = secondsToMicros(*plan.unplugAtSeconds);
  if (plan.replugAtSeconds) replugAt_ = secondsToMicros(*plan.replugAtSeconds);
  if (plan.failCommand) {
    failing_ = true;
    failCommand_ = *plan.failCommand;
    failCode_ = plan.failCode;
    failFrom_ = secondsToMicros(plan.failAtSeconds);
    failForever_ = plan.failCount == 0;
    failuresLeft_ = plan.failCount;
  }
  garbleFraction_ = plan.garbleFraction;
}

bool FaultInjector::pluggedAt(SimMicros t) const {
  return t >= plugInAt_ && (t < unplugAt_ || t >= replugAt_);
}

bool FaultInjector::connectionHolds(SimMicros discoveredAt, SimMicros now) const {
  return pluggedAt(now) && !(discoveredAt < unplugAt_ && now >= unplugAt_);
}

std::int16_t FaultInjector::failureFor(const std::uint32_t* frame, std::size_t length,
                                       SimMicros now) {
  if (!failing_ || now < failFrom_ || (!failForever_ && failuresLeft_ == 0)) return 0;
  if (!frameHoldsCommand(frame, length, failCommand_)) return 0;
  if (!failForever_) --failuresLeft_;
  return failCode_;
}

void FaultInjector::maybeGarble(Reply* reply) {
  if (garbleFraction_ <= 0 || random_.unit() >= garbleFraction_) return;
  for (std::size_t i = 0; i < reply->length; ++i) {
    if (!reply->isCode[i]) reply->elements[i] = random_.byte();
  }
}

}  // namespace kelvane::sim
