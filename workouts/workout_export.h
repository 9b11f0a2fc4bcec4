// A kept workout as the files rowers upload: FIT (fit_file.h), TCX with its laps and track
// points, and CSV with one row per stroke under a header that names each column and its
// unit. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "workouts/workout.h"

namespace kelvane::workouts {

enum class ExportFormat { Fit, Tcx, Csv };

// "fit", "tcx" or "csv" (as the command line and the addresses write them); nullopt else.
std::optional<ExportFormat> exportFormatNamed(const std::string& name);
const char* extensionOf(ExportFormat format);    // "fit"
const char* contentTypeOf(ExportFormat format);  // the HTTP content type
// The name a download is offered under: "kelvane-<id>.<extension>".
std::string downloadNameOf(const std::string& id, ExportFormat format);

std::string tcxFileOf(const Workout& workout);
std::string csvFileOf(const Workout& workout);
// The whole file; throws ExportRefused (export_bounds.h) for times no format can write.
std::string exportWorkout(const Workout& workout, ExportFormat format);

}  // namespace kelvane::workouts
