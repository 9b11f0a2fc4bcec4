// The receiver of a monitor's reports. Called synchronously on the data thread, inside the
// monitor operation that raised the report. Every operation does nothing by default.
#pragma once

#include <cstdint>

#include "monitor/records.h"
#include "monitor/stroke_phase.h"

namespace kelvane {

class PM3Monitor;

class PM3MonitorHandler {
 public:
  virtual ~PM3MonitorHandler() = default;

  // The slot order and names below are part of the interface's contract: never reorder them.
  // Points with indices fromIndex .. toCount-1 of points have just arrived.
  virtual void onLiveForce(PM3Monitor* /*monitor*/, const std::uint16_t* /*points*/,
                           std::uint16_t /*fromIndex*/, std::uint16_t /*toCount*/) {}
  // The monitor entered phase; durationMs as told by phaseDuration.
  virtual void onStrokePhase(PM3Monitor* /*monitor*/, StrokePhase /*phase*/,
                             std::int32_t /*durationMs*/) {}
  // A stroke's values are complete.
  virtual void onStrokeData(PM3Monitor* /*monitor*/, StrokeData* /*data*/) {}
  // The workout record changed.
  virtual void onTrainingData(PM3Monitor* /*monitor*/, TrainingData* /*data*/) {}
};

}  // namespace kelvane
