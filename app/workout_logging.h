// The workout log as the settings ask: on unless the setting workoutLog says "off", in the
// user's data folder (app/<platform>/workout_folder_path.cpp), bounded by the settings
// workoutLogMaxWorkouts and workoutLogMaxBytes (numbers; the defaults of
// workouts/workout_log.h when missing or 0).
//
// Called once at start-up, on the shell's thread, before the server starts.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"
#include "workouts/workout_log.h"

namespace Velmor {
class WebSocketHandler;
}  // namespace Velmor

namespace kelvane {

inline constexpr const char* kWorkoutLogSettingName = settingName("workoutLog");
inline constexpr const char* kWorkoutLogMaxWorkoutsSettingName =
    settingName("workoutLogMaxWorkouts");
inline constexpr const char* kWorkoutLogMaxBytesSettingName = settingName("workoutLogMaxBytes");

// The folder of kept workouts: $XDG_DATA_HOME/Morwen/Kelvane/workouts (default
// ~/.local/share/...) on Linux, %LOCALAPPDATA%\Morwen\Kelvane\workouts on Windows; empty
// when the platform names no such folder.
std::string workoutFolderPath();

// Whether the setting workoutLog leaves the log on: missing, "on", "1", "true" or "yes" (any
// case, white space trimmed) is on; "off", "0", "false" and "no" are off. Throws
// std::runtime_error naming the setting for anything else.
bool workoutLogIsOn(SettingsStore& store);

// The log's settings from store (folder, bound, the backend's monitor identities).
workouts::WorkoutLogSettings readWorkoutLogSettings(SettingsStore& store);

// Starts the log when it is on and attaches it to handler; its start line goes to startLog,
// its later lines to log. nullptr when off (after a line saying so). The result must
// outlive the data thread.
std::unique_ptr<workouts::WorkoutLog> startWorkoutLog(SettingsStore& store,
                                                      Velmor::WebSocketHandler& handler,
                                                      std::ostream& startLog, std::ostream& log);

}  // namespace kelvane
