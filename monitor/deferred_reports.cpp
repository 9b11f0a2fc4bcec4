#include "monitor/deferred_reports.h"

#include <algorithm>
#include <utility>

namespace kelvane {

void DeferredReports::onLiveForce(PM3Monitor*, const std::uint16_t* points, std::uint16_t fromIndex,
                                  std::uint16_t toCount) {
  Report report;
  report.kind = Kind::LiveForce;
  // Only the new points are read on delivery; the indices before them hold 0.
  report.points.assign(toCount, 0);
  if (fromIndex < toCount) {
    std::copy(points + fromIndex, points + toCount, report.points.begin() + fromIndex);
  }
  report.fromIndex = fromIndex;
  reports_.push_back(std::move(report));
}

void DeferredReports::onStrokePhase(PM3Monitor*, StrokePhase phase, std::int32_t durationMs) {
  Report report;
  report.kind = Kind::StrokePhase;
  report.phase = phase;
  report.durationMs = durationMs;
  reports_.push_back(std::move(report));
}

void DeferredReports::onStrokeData(PM3Monitor*, StrokeData* data) {
  Report report;
  report.kind = Kind::StrokeData;
  report.stroke = *data;
  reports_.push_back(std::move(report));
}

void DeferredReports::onTrainingData(PM3Monitor*, TrainingData* data) {
  Report report;
  report.kind = Kind::TrainingData;
  report.training = *data;
  reports_.push_back(std::move(report));
}

void DeferredReports::deliverTo(PM3MonitorHandler& handler, PM3Monitor* monitor) {
  std::vector<Report> reports;
  reports.swap(reports_);
  for (Report& report : reports) {
    switch (report.kind) {
      case Kind::LiveForce:
        handler.onLiveForce(monitor, report.points.data(), report.fromIndex,
                            static_cast<std::uint16_t>(report.points.size()));
        break;
      case Kind::StrokePhase:
        handler.onStrokePhase(monitor, report.phase, report.durationMs);
        break;
      case Kind::StrokeData: handler.onStrokeData(monitor, &report.stroke); break;
      case Kind::TrainingData: handler.onTrainingData(monitor, &report.training); break;
    }
  }
}

}  // namespace kelvane
