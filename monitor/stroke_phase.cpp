#include "monitor/stroke_phase.h"

namespace kelvane {

std::string strokePhaseName(StrokePhase phase) {
  switch (phase) {
    case StrokePhase::Idle: return "Idle";
    case StrokePhase::Catch: return "Catch";
    case StrokePhase::Drive: return "Drive";
    case StrokePhase::Dwell: return "Dwell";
    case StrokePhase::Recovery: return "Recovery";
  }
  return "";
}

}  // namespace kelvane
