// Every setting the program reads from its settings store (app/settings/settings_store.h), on
// Linux and on Windows alike: its name, its type, its default and why it exists, in one table.
// The readers take their names from here through settingName, so a reader cannot use a name
// the table lacks; a test holds --help, the README, the man page and the help documents to it.
// Plain constants: any thread may read them.
#pragma once

#include <string_view>

namespace kelvane {

// Number: a whole number (a REG_DWORD, or decimal text in a file). Text: a string.
enum class SettingType { Number, Text };

struct SettingEntry {
  const char* name;  // the value's name in the store; users type it, so it is fixed
  SettingType type;
  const char* defaultValue;  // what the program does when the value is missing
  const char* reason;
};

inline constexpr SettingEntry kSettingTable[] = {
    // Serving
    {"port", SettingType::Number, "9002",
     "the port pages connect to; the menu's p command and Attributes... store it"},
    {"listenAddress", SettingType::Text, "every interface (IPv6 and IPv4)",
     "one IP address to listen on, e.g. 127.0.0.1 to keep the server to this machine"},
    {"allowedHosts", SettingType::Text, "only this machine's names and addresses",
     "further Host names pages may use; a DNS name rebound to this machine is refused"},
    {"allowedOrigins", SettingType::Text, "any page",
     "the page origins let in, so a club can keep other sites' pages out"},
    {"maxQueuedFrames", SettingType::Number, "256",
     "frames that may wait for one page: a stalled page cannot hold the server's memory"},
    {"maxQueuedBytes", SettingType::Number, "1048576",
     "bytes that may wait for one page, for the same reason"},
    {"summarySecret", SettingType::Text, "30 characters made at the first start",
     "keys the workout summary's hash a web site checks; KELVANE_SUMMARY_SECRET wins"},
    // What is served
    {"simulate", SettingType::Text, "none: the monitors on USB",
     "the simulated ergometer's scenario, served instead of the monitors; --simulate wins"},
    {"record", SettingType::Text, "none: nothing recorded",
     "a file to record every call to the monitors into, for a run started without options"},
    {"usbFrameGap", SettingType::Number, "8",
     "least milliseconds between two frames to a USB monitor: at most 125 frames a second"},
    // The log
    {"logMaxBytes", SettingType::Number, "10485760",
     "the log's size before it moves to Kelvane.Log.1, so a long run cannot fill the disk"},
    // The workout log
    {"workoutLog", SettingType::Text, "on",
     "off keeps no workouts, for a machine whose disk must stay untouched"},
    {"workoutLogMaxWorkouts", SettingType::Number, "1000",
     "the newest workouts kept; older ones are removed"},
    {"workoutLogMaxBytes", SettingType::Number, "524288000",
     "the workout folder's size the oldest workouts are removed to stay under"},
    // Publishing to an MQTT broker
    {"mqttBroker", SettingType::Text, "none: no publishing",
     "the broker every rower's data is published to; --mqtt wins"},
    {"mqttStation", SettingType::Text, "the host name",
     "this PC's topic level, so several PCs meet on one board; --station wins"},
    {"mqttPrefix", SettingType::Text, "kelvane", "the topic levels above the stations"},
    {"mqttUser", SettingType::Text, "none", "the user name to log in to the broker with"},
    {"mqttPassword", SettingType::Text, "none",
     "its password, never logged; KELVANE_MQTT_PASSWORD wins"},
    {"mqttCaFile", SettingType::Text, "none: plain TCP",
     "a CA certificate: TLS, checking the broker; Windows has no TLS and refuses it"},
    {"mqttSessionId", SettingType::Text, "empty",
     "the session text in the hashes of the published summaries"},
    {"mqttQueueLimit", SettingType::Number, "1000",
     "messages that may wait for a slow broker before the oldest live updates are dropped"},
    {"mqttHomeAssistant", SettingType::Text, "off",
     "on announces each monitor's power, pace, rate, distance and heart rate to Home Assistant"},
    {"mqttDiscoveryPrefix", SettingType::Text, "homeassistant",
     "the topic levels Home Assistant's MQTT discovery listens under"},
};

// The table's own copy of name; a name the table lacks stops the build where it is used to
// initialise a constant.
constexpr const char* settingName(std::string_view name) {
  for (const SettingEntry& entry : kSettingTable) {
    if (std::string_view(entry.name) == name) return entry.name;
  }
  throw "a setting that is not in kSettingTable";
}

}  // namespace kelvane
