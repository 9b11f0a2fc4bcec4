// The one table of settings against what users read about them (--help, the README, the man
// page, the tray program's help, the store's own comment) and against the defaults the
// readers really use.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/bluetooth_peripheral.h"
#include "app/bounded_log.h"
#include "app/command_line.h"
#include "app/publishing.h"
#include "app/settings/connection_limit_settings.h"
#include "app/settings/port_setting.h"
#include "app/settings/setting_table.h"
#include "app/settings/usb_frame_gap_setting.h"
#include "app/workout_logging.h"
#include "bluetooth/rower_peripheral.h"
#include "publish/publish_settings.h"
#include "sdk/usb/usb_ergometer.h"
#include "server/default_port.h"
#include "service/connection_limits.h"
#include "tests/support/app_test_support.h"
#include "workouts/workout_log.h"

namespace kelvane::test {
namespace {

std::string sourceFile(const std::string& relative) {
  const char* root = std::getenv("KELVANE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : "..") + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative << " cannot be read";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The README's "## Settings" section, up to the next section of that level.
std::string readmeSettingsSection() {
  const std::string readme = sourceFile("README.md");
  const std::size_t start = readme.find("\n## Settings\n");
  if (start == std::string::npos) return "";
  return readme.substr(start, readme.find("\n## ", start + 1) - start);
}

// The man page's SETTINGS section, up to its next section.
std::string manPageSettingsSection() {
  const std::string page = sourceFile("docs/kelvane.1");
  const std::size_t start = page.find("\n.SH SETTINGS\n");
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("\n.SH ", start + 1) - start);
}

// The comment lines a header opens with, before its first line of code.
std::string openingComment(const std::string& header) {
  std::istringstream lines(header);
  std::string line, comment;
  while (std::getline(lines, line) && line.rfind("//", 0) == 0) comment += line + "\n";
  return comment;
}

// text with every run of white space one space: --help and the man page wrap their lines.
std::string oneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!space) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  return line;
}

// name stands in text as a word of its own ("workoutLog" is not in "workoutLogMaxBytes").
bool namesAsWord(const std::string& text, const std::string& name) {
  const auto partOfName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !partOfName(text[at - 1])) && (end == text.size() || !partOfName(text[end]))) {
      return true;
    }
  }
  return false;
}

TEST(SettingTable, EveryDocumentUsersReadNamesEverySetting) {
  const struct {
    const char* document;
    std::string text;
  } documents[] = {
      {"kelvane --help", usageText()},
      {"the README's settings section", readmeSettingsSection()},
      {"the settings store's opening comment",
       openingComment(sourceFile("app/settings/settings_store.h"))},
      {"the man page's settings section", manPageSettingsSection()},
      {"the tray program's help document", sourceFile("app/win32/help.rtf")},
  };
  for (const auto& d : documents) {
    ASSERT_FALSE(d.text.empty()) << d.document;
    for (const SettingEntry& setting : kSettingTable) {
      EXPECT_TRUE(namesAsWord(d.text, setting.name))
          << d.document << " does not name the setting " << setting.name;
    }
  }
}

// The README's table is the table itself, row for row: a changed default or reason is changed
// in both.
TEST(SettingTable, TheReadmeRowsAreTheTablesRows) {
  const std::string section = readmeSettingsSection();
  for (const SettingEntry& setting : kSettingTable) {
    const std::string type =
        setting.type == SettingType::Number
            ? "number, " + std::to_string(setting.least) + " to " + std::to_string(setting.most)
            : std::string("text");
    const std::string row = std::string("| `") + setting.name + "` | " + type + " | " +
                            setting.defaultValue + " | " + setting.reason + " |\n";
    EXPECT_NE(section.find(row), std::string::npos) << "the README lacks the row " << row;
  }
}

TEST(SettingTable, NamesAreUniqueAndEveryEntrySaysItsDefaultAndWhy) {
  std::set<std::string> seen;
  for (const SettingEntry& setting : kSettingTable) {
    EXPECT_TRUE(seen.insert(setting.name).second) << setting.name << " is in the table twice";
    EXPECT_STRNE(setting.defaultValue, "") << setting.name;
    EXPECT_STRNE(setting.reason, "") << setting.name;
  }
}

// The table documents a default; the reader is what the program does. They must agree.
TEST(SettingTable, NumberDefaultsAreTheOnesTheReadersUseWithNothingStored) {
  MemorySettingsStore store;
  std::ostringstream log;
  std::string error;
  store.texts[settingName("mqttBroker")] = "127.0.0.1";
  const auto publishing = loadPublishing({}, store, "station", "0");
  const std::map<std::string, std::function<std::uint64_t()>> readers = {
      {"port", [&] { return readPortSetting(store); }},
      {"maxQueuedFrames", [&] { return readConnectionLimits(store, log).maxQueuedFrames; }},
      {"maxQueuedBytes", [&] { return readConnectionLimits(store, log).maxQueuedBytes; }},
      {"usbFrameGap", [&] { return readUsbFrameGap(store).count(); }},
      {"logMaxBytes", [&] { return readLogMaxBytes(store, &error).value_or(0); }},
      {"workoutLogMaxWorkouts", [&] { return readWorkoutLogSettings(store).maxWorkouts; }},
      {"workoutLogMaxBytes", [&] { return readWorkoutLogSettings(store).maxBytes; }},
      {"mqttQueueLimit", [&] { return publishing ? publishing->settings.queueLimit : 0; }},
      {"bluetoothRate",
       [&] {
         MemorySettingsStore on;
         on.texts[settingName("bluetooth")] = "0";
         return loadBluetooth(std::nullopt, on, "station")->notificationsPerSecond;
       }},
  };
  for (const SettingEntry& setting : kSettingTable) {
    if (setting.type != SettingType::Number) continue;
    const auto reader = readers.find(setting.name);
    if (reader == readers.end()) {
      ADD_FAILURE() << "no reader checked for the number setting " << setting.name;
      continue;
    }
    EXPECT_EQ(std::to_string(reader->second()), setting.defaultValue) << setting.name;
  }
}

// Each default where a document users read states it, against its one home in the code (the
// struct of defaults or the constant the reader falls back to): a default changed in the code
// and not in a document, or the other way round, is named here.
TEST(SettingTable, TheDocumentsStateTheDefaultsTheCodeUses) {
  const auto n = [](std::uint64_t value) { return std::to_string(value); };
  const ConnectionLimits limits;
  const workouts::WorkoutLogSettings workoutLog;
  const std::string port = n(kDefaultPort);
  const std::string frames = n(limits.maxQueuedFrames), bytes = n(limits.maxQueuedBytes);
  const std::string logBytes = n(kDefaultLogMaxBytes);
  const std::string frameGap = n(static_cast<std::uint64_t>(usb::kDefaultFrameGap.count()));
  const std::string workouts = n(workoutLog.maxWorkouts), workoutBytes = n(workoutLog.maxBytes);
  const std::string queueLimit = n(PublishSettings().queueLimit);
  const std::string rate =
      n(static_cast<std::uint64_t>(BluetoothSettings().notificationsPerSecond));
  ASSERT_EQ(limits.maxRequestBytes % 1024, 0u);
  ASSERT_EQ(limits.maxQueuedBytes % (1024 * 1024), 0u);
  // The README's row of a number setting, up to its default.
  const auto readmeRow = [](const char* name, const std::string& value) {
    const SettingEntry& entry = settingEntry(name);
    return std::string("| `") + name + "` | number, " + std::to_string(entry.least) + " to " +
           std::to_string(entry.most) + " | " + value + " |";
  };

  const std::string help = oneLine(usageText());
  const std::string readme = readmeSettingsSection();
  const std::string man = oneLine(manPageSettingsSection());
  const std::string trayHelp = oneLine(sourceFile("app/win32/help.rtf"));
  const std::string protocol = oneLine(sourceFile("docs/protocol.md"));
  const struct {
    const char* document;
    const std::string& text;
    std::string stated;
  } cases[] = {
      {"--help", help, "the port to listen on (default " + port + ")"},
      {"the README", readme, readmeRow("port", port)},
      {"the man page", man, "The port, in decimal (" + port + " when missing)."},
      {"the tray help", trayHelp, "the port, " + port + " by default"},

      {"--help", help, "closed (default " + frames + " frames and " + bytes + " bytes)"},
      {"the README", readme, readmeRow("maxQueuedFrames", frames)},
      {"the README", readme, readmeRow("maxQueuedBytes", bytes)},
      {"the man page", man, "closed (default " + frames + " frames and " + bytes + " bytes)."},
      {"the tray help", trayHelp,
       "closed (" + frames + " messages, " + n(limits.maxQueuedBytes / (1024 * 1024)) + " MiB)"},
      {"the protocol", protocol,
       "A message longer than " + n(limits.maxRequestBytes / 1024) + " KB closes the connection"},
      {"the protocol", protocol,
       "at most " + n(limits.maxServerSessionIdBytes) + " bytes of UTF-8"},
      {"the protocol", protocol,
       "`serverSessionId is longer than " + n(limits.maxServerSessionIdBytes) + " bytes`"},

      {"--help", help, "1 to 4294967295 (default " + logBytes + ")"},
      {"the README", readme, readmeRow("logMaxBytes", logBytes)},
      {"the man page", man, "and starts afresh (default " + logBytes + ")."},

      {"--help", help, "(0 to 100, default " + frameGap + ")"},
      {"the README", readme, readmeRow("usbFrameGap", frameGap)},
      {"the man page", man, "0 to 100 (default " + frameGap + ")."},

      {"--help", help, "folder's size (default " + workouts + " and " + workoutBytes + ")"},
      {"the README", readme, readmeRow("workoutLogMaxWorkouts", workouts)},
      {"the README", readme, readmeRow("workoutLogMaxBytes", workoutBytes)},
      {"the man page", man, "folder's size (default " + workouts + " and " + workoutBytes + ")."},

      {"--help", help, "may wait for the broker (default " + queueLimit + ")"},
      {"the README", readme, readmeRow("mqttQueueLimit", queueLimit)},
      {"the man page", man, "may wait for the broker (default " + queueLimit + ")."},

      {"--help", help, "a second, 1 to 4 (default " + rate + ")"},
      {"the README", readme, readmeRow("bluetoothRate", rate)},
      {"the man page", man, "a second, 1 to 4 (default " + rate + ")."},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.text.empty()) << c.document;
    EXPECT_NE(c.text.find(c.stated), std::string::npos)
        << c.document << " does not say \"" << c.stated << "\"";
  }
}

}  // namespace
}  // namespace kelvane::test
