// Every setting the program reads from its settings store (app/settings/settings_store.h), on
// Linux and on Windows alike: its name, its type, its default and why it exists, in one table.
// A number declares its range here too (least, most, what it counts): every number is read
// through readNumberSetting (app/settings/number_setting.h), which refuses a value outside it
// at start with a message naming the setting and the range; the build refuses a number
// without one.
// The readers take their names from here through settingName, so a reader cannot use a name
// the table lacks; a test holds --help, the README, the man page and the help documents to it.
// A default that has a home in a lower layer (the port, the page bounds) is taken from there.
// Plain constants: any thread may read them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/default_port.h"
#include "service/connection_limits.h"

namespace kelvane {

// The decimal digits of N, as a constant text: a number default written in the table from its
// home.
template <std::uint64_t N>
struct DecimalText {
  static constexpr std::size_t digits() {
    std::size_t count = 1;
    for (std::uint64_t rest = N; rest >= 10; rest /= 10) ++count;
    return count;
  }
  static constexpr std::array<char, digits() + 1> make() {
    std::array<char, digits() + 1> text{};
    std::uint64_t rest = N;
    for (std::size_t i = digits(); i-- > 0; rest /= 10)
      text[i] = static_cast<char>('0' + rest % 10);
    return text;
  }
  static constexpr std::array<char, digits() + 1> text = make();
};
template <std::uint64_t N>
inline constexpr const char* kDecimalText = DecimalText<N>::text.data();

// Number: a whole number (a REG_DWORD, or decimal text in a file). Text: a string.
enum class SettingType { Number, Text };

struct SettingEntry {
  const char* name;  // the value's name in the store; users type it, so it is fixed
  SettingType type;
  const char* defaultValue;  // what the program does when the value is missing
  const char* reason;
  // A number's range, both ends taken, and what it counts ("bytes"; "" for a bare number such
  // as a port). A text leaves them.
  std::uint32_t least = 0;
  std::uint32_t most = 0;
  const char* unit = nullptr;
};

inline constexpr std::uint32_t kLargestSettingNumber = 4294967295u;

inline constexpr SettingEntry kSettingTable[] = {
    // Serving
    {"port", SettingType::Number, kDecimalText<kDefaultPort>,
     "the port pages connect to; the menu's p command and Attributes... store it", 1, 65535, ""},
    {"listenAddress", SettingType::Text, "every interface (IPv6 and IPv4)",
     "one IP address to listen on, e.g. 127.0.0.1 to keep the server to this machine"},
    {"allowedHosts", SettingType::Text, "only this machine's names and addresses",
     "further Host names pages may use; a DNS name rebound to this machine is refused"},
    {"allowedOrigins", SettingType::Text, "any page",
     "the page origins let in, so a club can keep other sites' pages out"},
    {"controlOrigins", SettingType::Text, "only this server's own pages",
     "further page origins that may program the monitors and run races"},
    {"maxQueuedFrames", SettingType::Number, kDecimalText<ConnectionLimits{}.maxQueuedFrames>,
     "frames that may wait for one page: a stalled page cannot hold the server's memory", 1,
     kLargestSettingNumber, "frames"},
    {"maxQueuedBytes", SettingType::Number, kDecimalText<ConnectionLimits{}.maxQueuedBytes>,
     "bytes that may wait for one page, for the same reason", 1, kLargestSettingNumber, "bytes"},
    {"summarySecret", SettingType::Text, "30 characters made at the first start",
     "keys the workout summary's hash a web site checks; KELVANE_SUMMARY_SECRET wins"},
    // What is served
    {"simulate", SettingType::Text, "none: the monitors on USB",
     "the simulated ergometer's scenario, served instead of the monitors; --simulate wins"},
    {"record", SettingType::Text, "none: nothing recorded",
     "a file to record every call to the monitors into, for a run started without options"},
    {"usbFrameGap", SettingType::Number, "8",
     "least milliseconds between two frames to a USB monitor: at most 125 frames a second", 0, 100,
     "milliseconds"},
    // The log
    {"logMaxBytes", SettingType::Number, "10485760",
     "the log's size before it moves to Kelvane.Log.1, so a long run cannot fill the disk", 1,
     kLargestSettingNumber, "bytes"},
    // The workout log
    {"workoutLog", SettingType::Text, "on",
     "off keeps no workouts, for a machine whose disk must stay untouched"},
    {"workoutLogMaxWorkouts", SettingType::Number, "1000",
     "the newest workouts kept; older ones are removed", 1, kLargestSettingNumber, "workouts"},
    {"workoutLogMaxBytes", SettingType::Number, "524288000",
     "the workout folder's size the oldest workouts are removed to stay under", 1,
     kLargestSettingNumber, "bytes"},
    // Where finished workouts go
    {"workoutSyncFolder", SettingType::Text, "none: no copies",
     "a folder each finished workout's FIT is copied into, for a sync client or cloud drive"},
    {"workoutSyncTcx", SettingType::Text, "off", "on copies the TCX beside the FIT"},
    {"intervalsAthleteId", SettingType::Text, "none: no upload",
     "the intervals.icu athlete (i12345) each finished workout's FIT is uploaded to"},
    {"intervalsApiKey", SettingType::Text, "none",
     "that athlete's personal API key, kept for the user only and never logged or shown"},
    {"intervalsUrl", SettingType::Text, "https://intervals.icu",
     "the service's address: https, or http to this machine for a test's stand-in"},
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
     "messages that may wait for a slow broker before the oldest live updates are dropped", 1,
     kLargestSettingNumber, "messages"},
    {"mqttHomeAssistant", SettingType::Text, "off",
     "on announces each monitor's power, pace, rate, distance and heart rate to Home Assistant"},
    {"mqttDiscoveryPrefix", SettingType::Text, "homeassistant",
     "the topic levels Home Assistant's MQTT discovery listens under"},
    // Bluetooth
    {"bluetooth", SettingType::Text, "off",
     "a device number: that monitor is offered to rowing apps as a Bluetooth LE rower; --bluetooth "
     "wins"},
    {"bluetoothRate", SettingType::Number, "1",
     "Rower Data notifications a second, 1 to 4: consoles send one, some apps like more", 1, 4,
     "notifications a second"},
};

// Every number says its range; a text has none.
constexpr bool everyNumberDeclaresItsRange() {
  for (const SettingEntry& entry : kSettingTable) {
    const bool number = entry.type == SettingType::Number;
    if (number != (entry.unit != nullptr) || (number && entry.least > entry.most)) return false;
  }
  return true;
}
static_assert(everyNumberDeclaresItsRange(),
              "a number setting in kSettingTable lacks its range (least, most, unit), or a text "
              "has one");

// The table's entry for name; a name the table lacks stops the build where it is used to
// initialise a constant.
constexpr const SettingEntry& settingEntry(std::string_view name) {
  for (const SettingEntry& entry : kSettingTable) {
    if (std::string_view(entry.name) == name) return entry;
  }
  throw "a setting that is not in kSettingTable";
}

// The table's own copy of name; a name the table lacks stops the build where it is used to
// initialise a constant.
constexpr const char* settingName(std::string_view name) {
  for (const SettingEntry& entry : kSettingTable) {
    if (std::string_view(entry.name) == name) return entry.name;
  }
  throw "a setting that is not in kSettingTable";
}

}  // namespace kelvane
