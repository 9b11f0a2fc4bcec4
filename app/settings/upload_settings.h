// Where finished workouts go, from the settings: the sync folder (workoutSyncFolder, with
// workoutSyncTcx) and the intervals.icu upload (intervalsAthleteId, intervalsApiKey,
// intervalsUrl). The API key is kept like the summary secret (the settings file is the
// user's only, mode 0600; on Windows the user's own registry key) and is never logged,
// shown or part of an error text.
//
// Called at start-up and by --upload, on the shell's thread.
#pragma once

#include <ostream>
#include <string>

#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"
#include "upload/workout_delivery.h"

namespace kelvane {

inline constexpr const char* kWorkoutSyncFolderSettingName = settingName("workoutSyncFolder");
inline constexpr const char* kWorkoutSyncTcxSettingName = settingName("workoutSyncTcx");
inline constexpr const char* kIntervalsAthleteIdSettingName = settingName("intervalsAthleteId");
inline constexpr const char* kIntervalsApiKeySettingName = settingName("intervalsApiKey");
inline constexpr const char* kIntervalsUrlSettingName = settingName("intervalsUrl");

// The delivery's settings for the workouts in workoutFolder. Throws std::runtime_error naming
// the setting (never the key's value) for an athlete id, key, address or on/off that cannot
// be used; an athlete id without a key (or a key without an id) leaves uploads off with a
// line to notes saying so.
upload::DeliverySettings readDeliverySettings(SettingsStore& store,
                                              const std::string& workoutFolder,
                                              std::ostream& notes);

}  // namespace kelvane
