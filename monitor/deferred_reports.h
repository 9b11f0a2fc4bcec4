// DeferredReports: a PM3MonitorHandler that keeps a monitor's reports, with copies of what
// came with them, to hand them on later, in the order they came, to another handler on
// another thread. A monitor polled off the thread that owns its handler reports here; the
// owning thread delivers them once the poll is over.
//
// One thread at a time: the one running the monitor while it reports, then the one that
// delivers (the hand-over between them must be synchronised by the caller).
#pragma once

#include <cstdint>
#include <vector>

#include "monitor/pm3_monitor_handler.h"
#include "monitor/records.h"
#include "monitor/stroke_phase.h"

namespace kelvane {

class DeferredReports : public PM3MonitorHandler {
 public:
  void onLiveForce(PM3Monitor* monitor, const std::uint16_t* points, std::uint16_t fromIndex,
                   std::uint16_t toCount) override;
  void onStrokePhase(PM3Monitor* monitor, StrokePhase phase, std::int32_t durationMs) override;
  void onStrokeData(PM3Monitor* monitor, StrokeData* data) override;
  void onTrainingData(PM3Monitor* monitor, TrainingData* data) override;

  // Hands every report kept so far to handler, as from monitor, oldest first, and forgets
  // it. A report that throws ends the delivery; the ones after it are forgotten too.
  void deliverTo(PM3MonitorHandler& handler, PM3Monitor* monitor);
  bool empty() const { return reports_.empty(); }

 private:
  enum class Kind { LiveForce, StrokePhase, StrokeData, TrainingData };
  struct Report {
    Kind kind = Kind::LiveForce;
    std::vector<std::uint16_t> points;  // LiveForce: toCount points, the new ones from fromIndex
    std::uint16_t fromIndex = 0;
    StrokePhase phase = StrokePhase::Idle;
    std::int32_t durationMs = 0;
    StrokeData stroke;
    TrainingData training;
  };

  std::vector<Report> reports_;
};

}  // namespace kelvane
