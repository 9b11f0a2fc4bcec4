#include "app/workout_logging.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "app/monitor_backend.h"
#include "app/settings/number_setting.h"
#include "app/settings/upload_settings.h"
#include "base/ascii_text.h"
#include "server/workout_pages.h"
#include "service/web_socket_handler.h"

namespace kelvane {
namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The session text of the kept summaries' hashes: a site checking a kept summary uses it.
constexpr const char* kWorkoutLogSessionId = "workoutLog";

}  // namespace

bool workoutLogIsOn(SettingsStore& store) {
  const std::optional<std::string> stored = store.readText(kWorkoutLogSettingName);
  if (!stored) return true;
  const std::string value = lowerCase(std::string(trimAsciiSpace(*stored)));
  if (value.empty() || value == "on" || value == "1" || value == "true" || value == "yes")
    return true;
  if (value == "off" || value == "0" || value == "false" || value == "no") return false;
  throw std::runtime_error(
      store.describe(kWorkoutLogSettingName) +
      " is neither on nor off (it accepts on, off, 1, 0, true, false, yes, no)");
}

workouts::WorkoutLogSettings readWorkoutLogSettings(SettingsStore& store) {
  workouts::WorkoutLogSettings settings;
  settings.folder = workoutFolderPath();
  // A bound that cannot be read stops the start: falling back to the default would remove
  // workouts the user meant to keep.
  if (const auto most = readNumberSetting(store, settingEntry(kWorkoutLogMaxWorkoutsSettingName))) {
    settings.maxWorkouts = *most;
  }
  if (const auto bytes = readNumberSetting(store, settingEntry(kWorkoutLogMaxBytesSettingName))) {
    settings.maxBytes = *bytes;
  }
  settings.identify = [](int deviceNr) {
    const InstalledMonitorIdentity identity = installedMonitorIdentity(deviceNr);
    return workouts::MonitorIdentity{identity.model, identity.serial};
  };
  return settings;
}

std::unique_ptr<workouts::WorkoutLog> startWorkoutLog(SettingsStore& store,
                                                      Velmor::WebSocketHandler& handler,
                                                      std::ostream& startLog, std::ostream& log) {
  if (!workoutLogIsOn(store)) {
    startLog << "Workout log: off (the setting " << kWorkoutLogSettingName << ")\n";
    return nullptr;
  }
  workouts::WorkoutLogSettings settings = readWorkoutLogSettings(store);
  if (settings.folder.empty()) {
    startLog << "Workout log: off (no data folder: set HOME or XDG_DATA_HOME)\n";
    return nullptr;
  }
  // Where finished workouts go: started before the log, which hands each one over. It lives
  // as long as the process (the data and server threads may call it until the end).
  upload::DeliverySettings delivery = readDeliverySettings(store, settings.folder, startLog);
  if (!delivery.syncFolder.empty() || delivery.intervals.complete()) {
    if (!delivery.syncFolder.empty()) {
      startLog << "Sync folder: " << delivery.syncFolder << " (each finished workout's FIT"
               << (delivery.syncTcx ? " and TCX" : "") << ")\n";
    }
    if (delivery.intervals.complete()) {
      startLog << "Upload: each finished workout to " << upload::kIntervalsName << ", athlete "
               << delivery.intervals.athleteId << " at " << delivery.intervals.url << "\n";
    }
    auto* deliverer = new upload::WorkoutDelivery(std::move(delivery), log);
    deliverer->start();
    settings.onEnded = [deliverer](const std::string& id) { deliverer->workoutEnded(id); };
    installWorkoutDelivery(deliverer);
  }
  auto workoutLog = std::make_unique<workouts::WorkoutLog>(std::move(settings), log);
  // The start lines join the other start notes; later lines go straight to the log.
  workoutLog->start(startLog);
  handler.addRecordObserver(workoutLog.get(), kWorkoutLogSessionId);
  installWorkoutPages(workoutLog->settings().folder);
  return workoutLog;
}

}  // namespace kelvane
