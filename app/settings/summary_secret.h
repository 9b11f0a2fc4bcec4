// The secret shared with the web sites that check a workout summary's hash: 30 printable
// ASCII characters without spaces. It is never sent, logged or shown, and no error text
// carries it. Called once at start-up from the shell's thread.
#pragma once

#include <string>

#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"

namespace kelvane {

inline constexpr const char* kSummarySecretVariable = "KELVANE_SUMMARY_SECRET";
inline constexpr const char* kSummarySecretSettingName = settingName("summarySecret");
inline constexpr std::size_t kSummarySecretLength = 30;

// True when secret has the secret's form: exactly 30 characters from '!' to '~'.
bool isWellFormedSummarySecret(const std::string& secret);

// A fresh secret of the right form from the system's random source.
std::string generateSummarySecret();

// The secret to use: the environment variable KELVANE_SUMMARY_SECRET when it is set
// (even to an empty text); else the setting "summarySecret"; else a fresh secret, stored
// in that setting (the store keeps it readable by the user only). Throws
// std::runtime_error, naming the variable or setting but never the value, when the secret
// found is malformed or a fresh one cannot be stored.
std::string loadSummarySecret(SettingsStore& store);

}  // namespace kelvane
