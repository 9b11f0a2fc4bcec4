// Fuzz target: the workout log's reader, then every exporter on what it accepts.
//
// Every text is parsed; a refused one must say why. An accepted one must write back line for
// line to a text that reads the same strokes, and is then exported as FIT, TCX and CSV, so
// whatever the reader lets through also meets the exporters' sums, laps and scales, and the
// workout view's detail with its average force curve.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "workouts/average_force_curve.h"
#include "workouts/export_bounds.h"
#include "workouts/workout_export.h"
#include "workouts/workout_file_format.h"
#include "workouts/workout_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto workout = kelvane::workouts::parseWorkout(text, &error);
  if (!workout) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::string again = kelvane::workouts::headerLines(
      workout->deviceNr, workout->model, workout->serial, workout->start, workout->workoutType);
  for (const auto& stroke : workout->strokes) again += kelvane::workouts::strokeLine(stroke);
  const auto reread = kelvane::workouts::parseWorkout(again, &error);
  if (!reread || reread->strokes.size() != workout->strokes.size()) std::abort();
  for (std::size_t i = 0; i < workout->strokes.size(); ++i) {
    if (kelvane::workouts::strokeLine(reread->strokes[i]) !=
        kelvane::workouts::strokeLine(workout->strokes[i])) {
      std::abort();
    }
  }
  for (auto format : {kelvane::workouts::ExportFormat::Fit, kelvane::workouts::ExportFormat::Tcx,
                      kelvane::workouts::ExportFormat::Csv}) {
    // A refusal must say why; anything else escaping is a fault.
    try {
      if (kelvane::workouts::exportWorkout(*workout, format).empty()) std::abort();
    } catch (const kelvane::workouts::ExportRefused& refused) {
      if (std::string(refused.what()).empty()) std::abort();
    }
  }
  // The average of any curves the reader keeps: its points, each within the points' range.
  if (const auto average = kelvane::workouts::averageForceCurveOf(*workout)) {
    if (average->strokes == 0 || average->strokes > workout->strokes.size() ||
        average->newtons.size() != kelvane::workouts::kAverageCurvePoints) {
      std::abort();
    }
    for (const double newtons : average->newtons) {
      if (!(newtons >= 0 && newtons <= 65535 * 4.45)) std::abort();
    }
  }
  if (kelvane::workouts::workoutDetailJson(*workout).empty()) std::abort();
  return 0;
}
