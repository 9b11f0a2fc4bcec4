// The program's persistent settings: named 32-bit numbers and texts under one key, the
// registry's "Software\Morwen\Kelvane" on Windows and a folder of small files on Linux.
// Each value's type, default and reason are in kSettingTable (app/settings/setting_table.h).
// Values used: "port", "maxQueuedFrames", "maxQueuedBytes", "logMaxBytes", "usbFrameGap",
// "workoutLogMaxWorkouts", "workoutLogMaxBytes", "mqttQueueLimit" and "bluetoothRate" (numbers);
// "summarySecret", "simulate", "record", "listenAddress", "allowedHosts", "allowedOrigins",
// "controlOrigins",
// "workoutLog", "mqttBroker", "mqttStation", "mqttPrefix", "mqttUser", "mqttPassword",
// "mqttCaFile", "mqttSessionId", "mqttHomeAssistant", "mqttDiscoveryPrefix",
// "workoutSyncFolder", "workoutSyncTcx", "intervalsAthleteId", "intervalsApiKey", "intervalsUrl"
// and "bluetooth" (texts).
// An implementation is owned by the shell's entry point and used from its thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane {

class SettingsStore {
 public:
  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;
  virtual ~SettingsStore() = default;

  // A read of a value that is missing, unreadable or of the wrong form gives nullopt;
  // the caller decides the default.
  virtual std::optional<std::uint32_t> readNumber(const std::string& name) = 0;
  virtual std::optional<std::string> readText(const std::string& name) = 0;

  // A write replaces the value whole; false when it could not be stored.
  virtual bool writeNumber(const std::string& name, std::uint32_t value) = 0;
  virtual bool writeText(const std::string& name, const std::string& value) = 0;

  // Creates or opens the place values are written to (the registry key, the settings
  // folder), so a caller can tell "cannot reach the settings" from "cannot store this
  // value". A store whose writes do both in one step keeps the default.
  virtual bool openForWriting() { return true; }

  // How a message names the value name to the user, at the start of a sentence and with the
  // place where it can be fixed by hand when the store knows one.
  virtual std::string describe(const std::string& name) const {
    return "The value of the setting " + name;
  }
};

}  // namespace kelvane
