#include "monitor/stroke_phase.h"

std::string strokePhaseName(StrokePhase phase) {
  switch (phase) {
    case Idle: return "Idle";
    case Catch: return "Catch";
    case Drive: return "Drive";
    case Dwell: return "Dwell";
    case Recovery: return "Recovery";
  }
  return "";
}
