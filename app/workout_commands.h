// The command line's workout commands: --list-workouts, --export and --upload. They read the
// workout folder only (app/workout_logging.h), so they work while another Kelvane serves and writes
// to it. Each returns the program's exit status: 0, or 1 with a message on err.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace kelvane {

int listWorkouts(std::ostream& out, std::ostream& err);

// Writes workout idOrLatest as format ("fit", "tcx", "csv") to outputPath, or to out.
int exportWorkoutFile(const std::string& idOrLatest, const std::string& format,
                      const std::optional<std::string>& outputPath, std::ostream& out,
                      std::ostream& err);

class SettingsStore;

// Uploads workout idOrLatest to intervals.icu now, as the settings name the athlete and key
// (app/settings/upload_settings.h); one already uploaded is not sent again.
int uploadWorkoutNow(const std::string& idOrLatest, SettingsStore& store, std::ostream& out,
                     std::ostream& err);

}  // namespace kelvane
