// Fuzz target: the workout log's reader, then every exporter on what it accepts.
//
// Every text is parsed; a refused one must say why. An accepted one must write back line for
// line to a text that reads the same strokes, and is then exported as FIT, TCX and CSV, so
// whatever the reader lets through also meets the exporters' sums, laps and scales.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "workouts/export_bounds.h"
#include "workouts/workout_export.h"
#include "workouts/workout_file_format.h"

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
  return 0;
}
