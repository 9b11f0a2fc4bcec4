#include "app/settings/upload_settings.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/ascii_text.h"

namespace kelvane {
namespace {

std::string trimmed(SettingsStore& store, const char* name) {
  const std::optional<std::string> value = store.readText(name);
  return value ? std::string(trimAsciiSpace(*value)) : std::string();
}

// A key as the service makes them: printable ASCII without spaces, at most 200 characters.
bool isApiKey(const std::string& key) {
  return !key.empty() && key.size() <= 200 &&
         std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c <= '~'; });
}

}  // namespace

upload::DeliverySettings readDeliverySettings(SettingsStore& store,
                                              const std::string& workoutFolder,
                                              std::ostream& notes) {
  upload::DeliverySettings settings;
  settings.workoutFolder = workoutFolder;
  settings.syncFolder = trimmed(store, kWorkoutSyncFolderSettingName);
  std::string tcx = trimmed(store, kWorkoutSyncTcxSettingName);
  std::transform(tcx.begin(), tcx.end(), tcx.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (tcx == "on" || tcx == "1" || tcx == "true" || tcx == "yes") {
    settings.syncTcx = true;
  } else if (!tcx.empty() && tcx != "off" && tcx != "0" && tcx != "false" && tcx != "no") {
    throw std::runtime_error(store.describe(kWorkoutSyncTcxSettingName) + " is neither on nor off");
  }

  const std::string athlete = trimmed(store, kIntervalsAthleteIdSettingName);
  const std::optional<std::string> storedKey = store.readText(kIntervalsApiKeySettingName);
  const std::string key = storedKey ? std::string(trimAsciiSpace(*storedKey)) : std::string();
  const std::string url = trimmed(store, kIntervalsUrlSettingName);
  if (!athlete.empty() && !upload::isAthleteId(athlete)) {
    throw std::runtime_error(store.describe(kIntervalsAthleteIdSettingName) +
                             " is not an intervals.icu athlete id (letters and digits, as i12345)");
  }
  if (!key.empty() && !isApiKey(key)) {
    // The value is never repeated: it may be most of a real key.
    throw std::runtime_error(store.describe(kIntervalsApiKeySettingName) +
                             " does not hold an API key (printable characters without spaces)");
  }
  if (!url.empty() && !upload::isServiceUrl(url)) {
    throw std::runtime_error(store.describe(kIntervalsUrlSettingName) +
                             " is not an http:// or https:// address of a host (no path, no user)");
  }
  if (athlete.empty() != key.empty()) {
    notes << "Upload: off ("
          << (athlete.empty() ? kIntervalsAthleteIdSettingName : kIntervalsApiKeySettingName)
          << " is not set)\n";
    return settings;
  }
  settings.intervals.athleteId = athlete;
  settings.intervals.apiKey = key;
  if (!url.empty()) settings.intervals.url = url;
  return settings;
}

}  // namespace kelvane
