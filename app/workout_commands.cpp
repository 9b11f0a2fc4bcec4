#include "app/workout_commands.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <sstream>
#include <stdexcept>

#include "app/export_output.h"
#include "app/settings/upload_settings.h"
#include "app/workout_logging.h"
#include "upload/workout_delivery.h"
#include "workouts/workout_export.h"
#include "workouts/workout_folder.h"
#include "workouts/workout_listing.h"

namespace kelvane {

int listWorkouts(std::ostream& out, std::ostream& err) {
  const std::string folder = workoutFolderPath();
  if (folder.empty()) {
    err << "kelvane: no data folder for the workouts (set HOME or XDG_DATA_HOME)\n";
    return 1;
  }
  workouts::WorkoutFolder index(folder);
  const auto briefs = index.briefs();
  if (briefs.empty()) {
    out << "No workouts kept in " << folder << "\n";
    return 0;
  }
  out << workouts::listingText(briefs);
  return 0;
}

int exportWorkoutFile(const std::string& idOrLatest, const std::string& formatName,
                      const std::optional<std::string>& outputPath, std::ostream& out,
                      std::ostream& err) {
  const std::optional<workouts::ExportFormat> format = workouts::exportFormatNamed(formatName);
  const std::string folder = workoutFolderPath();
  workouts::WorkoutFolder index(folder);
  const std::optional<std::string> id = folder.empty() ? std::nullopt : index.find(idOrLatest);
  if (!format || !id) {
    err << "kelvane: no workout " << idOrLatest << " in " << folder
        << " (kelvane --list-workouts lists them)\n";
    return 1;
  }
  if (outputPath && isInFolder(*outputPath, folder)) {
    err << "kelvane: " << *outputPath << " is in the workout folder " << folder
        << ", whose files are the workout log's own: choose a file elsewhere\n";
    return 1;
  }
  std::string error;
  const std::optional<workouts::Workout> workout = index.read(*id, &error);
  if (!workout) {
    err << "kelvane: cannot export " << error << "\n";
    return 1;
  }
  std::string file;
  try {
    file = workouts::exportWorkout(*workout, *format);
  } catch (const std::exception& refused) {
    err << "kelvane: cannot export workout " << *id << ": " << refused.what() << "\n";
    return 1;
  }
  if (!outputPath) {
    errno = 0;
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    out.flush();
    if (!out) {
      const int reason = errno;
      err << "kelvane: cannot write workout " << *id
          << " to standard output: " << (reason ? std::strerror(reason) : "the write failed")
          << "\n";
      return 1;
    }
    return 0;
  }
  if (!writeFileWhole(*outputPath, file, &error)) {
    err << "kelvane: cannot write " << *outputPath << ": " << error << "\n";
    return 1;
  }
  err << "kelvane: workout " << *id << " written to " << *outputPath << " (" << file.size()
      << " bytes)\n";
  return 0;
}

int uploadWorkoutNow(const std::string& idOrLatest, SettingsStore& store, std::ostream& out,
                     std::ostream& err) {
  const std::string folder = workoutFolderPath();
  workouts::WorkoutFolder index(folder);
  const std::optional<std::string> id = folder.empty() ? std::nullopt : index.find(idOrLatest);
  if (!id) {
    err << "kelvane: no workout " << idOrLatest << " in " << folder
        << " (kelvane --list-workouts lists them)\n";
    return 1;
  }
  std::ostringstream notes;
  upload::DeliverySettings settings;
  try {
    settings = readDeliverySettings(store, folder, notes);
  } catch (const std::runtime_error& failure) {
    err << "kelvane: " << failure.what() << "\n";
    return 1;
  }
  if (!settings.intervals.complete()) {
    err << "kelvane: uploads are off: set the settings " << kIntervalsAthleteIdSettingName
        << " and " << kIntervalsApiKeySettingName << "\n";
    return 1;
  }
  std::ostringstream log;  // the message below says it all
  upload::WorkoutDelivery delivery(std::move(settings), log);
  std::string message;
  const bool uploaded = delivery.uploadNow(*id, &message);
  (uploaded ? out : err) << (uploaded ? "" : "kelvane: ") << message << "\n";
  return uploaded ? 0 : 1;
}

}  // namespace kelvane
