// The log stays bounded and private, the summary secret never leaves the program, and the
// settings of who may connect are served: the real build/kelvane as a child process, with a
// private temporary and settings folder, flooded with connections and run through faults.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/setting_table.h"
#include "tests/support/app_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/kelvane_process.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

constexpr const char* kSecret = "Log+Test/Secret_0123456789abcd";
constexpr std::uint64_t kBound = 20000;
// The longest line the program writes (an access-log line with a long user agent is the
// longest), which may take the file past its bound before it moves.
constexpr std::uint64_t kLongestLine = 400;

// True when a TCP connection to host:port is refused.
bool refused(const std::string& host, std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address(host), port}, error);
  return error == boost::asio::error::connection_refused;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::uint64_t sizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

class HardenedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(config / "Morwen/Kelvane");
    writeFile(setting("logMaxBytes"), std::to_string(kBound));
  }
  std::string setting(const std::string& name) const { return config / ("Morwen/Kelvane/" + name); }
  std::string logPath() const { return temporary / "Kelvane.Log"; }
  std::string log() const { return readFile(logPath()).value_or(""); }

  std::unique_ptr<KelvaneProcess> startServing(std::uint16_t port,
                                               std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"--port", std::to_string(port)});
    auto program = std::make_unique<KelvaneProcess>(
        arguments, KelvaneProcess::Environment{{"TMPDIR", temporary.path()},
                                               {"XDG_CONFIG_HOME", config.path()},
                                               {"XDG_RUNTIME_DIR", std::nullopt},
                                               {"DISPLAY", std::nullopt},
                                               {"WAYLAND_DISPLAY", std::nullopt},
                                               {"KELVANE_SUMMARY_SECRET", kSecret}});
    const std::string started = "Starting pm 3 server on port " + std::to_string(port);
    EXPECT_TRUE(waitUntil([&] { return contains(log(), started); }))
        << "log: " << log() << "\nstderr: " << program->standardError();
    EXPECT_TRUE(program->waitForError("> ")) << program->standardError();
    return program;
  }

  void exitWithStatus0(KelvaneProcess& program) {
    program.send("x");
    EXPECT_EQ(program.waitForExit(), std::optional<int>(0)) << program.standardError();
  }

  TemporaryTestFolder temporary;
  TemporaryTestFolder config;
};

TEST_F(HardenedProgram, ConnectionFloodLeavesTheLogWithinItsBoundAndPrivate) {
  // A log left by an older version, readable by everyone.
  writeFile(logPath(), "old run\n");
  ::chmod(logPath().c_str(), 0644);
  const std::uint16_t port = freeLoopbackPort();
  auto program = startServing(port);
  EXPECT_EQ(permissionsOf(logPath()), 0600u);
  const std::string firstLines = log();

  // About 400 bytes of log per connection: some ten times the bound in all.
  for (int i = 0; i < 500; ++i) {
    const std::string answer = rawHandshakeAnswer("127.0.0.1", port, "/pm3");
    ASSERT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
  }
  const std::string previous = logPath() + ".1";
  ASSERT_TRUE(waitUntil([&] { return sizeOf(previous) > 0 && contains(log(), "disconnect"); }))
      << log();
  exitWithStatus0(*program);

  for (const std::string& path : {logPath(), previous}) {
    EXPECT_LE(sizeOf(path), kBound + kLongestLine) << path;
    EXPECT_EQ(permissionsOf(path), 0600u) << path;
    const std::string text = readFile(path).value_or("");
    EXPECT_EQ(text.rfind("Log file reached ", 0), 0u) << path << " begins: " << text.substr(0, 200);
    EXPECT_NE(text.find("; the lines before this are in " + previous + "\n"), std::string::npos);
  }
  // The lines of the start were in the first file, as each start writes them.
  EXPECT_NE(firstLines.find("Starting pm 3 server"), std::string::npos);
  EXPECT_FALSE(contains(firstLines, "old run"));

  // The next start empties the log again and begins it with its own lines.
  auto again = startServing(port);
  EXPECT_NE(log().rfind("Log file reached ", 0), 0u) << log();
  EXPECT_TRUE(contains(log(), "Starting pm 3 server on port ")) << log();
  exitWithStatus0(*again);
}

struct Received {
  std::vector<std::string> texts;
  bool hashSeen = false;
};

// Reads what client has been sent until a summary with its hash arrives or time runs out.
void readUntilSummary(WsTestClient& client, Received* received) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!received->hashSeen && std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::string> text = client.nextMessage(std::chrono::milliseconds(200));
    if (!text) continue;
    received->texts.push_back(*text);
    Json::Value envelope;
    Json::Reader reader;
    if (reader.parse(*text, envelope) && envelope["messageType"] == "TrainingDataUpdate" &&
        envelope["data"].isMember("hash")) {
      received->hashSeen = true;
    }
  }
}

TEST_F(HardenedProgram, SecretNeverAppearsInTheLogTheOutputsOrOnTheWireWhateverFails) {
  const std::uint16_t port = freeLoopbackPort();
  // A short workout on the real clock, with failing commands, garbled replies and a monitor
  // unplugged and plugged back in on the way.
  auto program = startServing(
      port, {"--simulate",
             "units=2,workout=40m,start=0,rate=40,pace=1:00,rest=1,fail=BF:-10250,failat=1,"
             "failcount=3,garble=0.05,unplug=3,replug=4,faultunit=all"});
  WsTestClient page, other;
  ASSERT_TRUE(page.connect("127.0.0.1", port));
  ASSERT_TRUE(other.connect("::1", port));
  // Requests that fail in every way a page can make them fail.
  for (const std::string& bad :
       {std::string("hello"), std::string("{\"messageType\":\"setOptions\",\"data\":[]}"),
        std::string("{\"messageType\":\"nope\"}"),
        std::string("{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":9}}"),
        std::string(5000, '[')}) {
    other.sendText(bad);
  }
  page.sendText(
      "{\"messageType\":\"setOptions\",\"data\":{\"forceGraph\":true,\"serverSessionId\":\"s-1\"}"
      "}");
  Received seen, otherSeen;
  readUntilSummary(page, &seen);
  EXPECT_TRUE(seen.hashSeen) << "no workout summary with its hash arrived";
  while (std::optional<std::string> text = other.nextMessage(std::chrono::milliseconds(50))) {
    otherSeen.texts.push_back(*text);
  }
  page.close();
  other.close();
  exitWithStatus0(*program);

  const std::string logText = log() + readFile(logPath() + ".1").value_or("");
  EXPECT_FALSE(contains(logText, kSecret));
  EXPECT_FALSE(contains(program->standardOutput(), kSecret));
  EXPECT_FALSE(contains(program->standardError(), kSecret));
  bool errorSeen = false;
  for (const Received* r : {&seen, &otherSeen}) {
    for (const std::string& text : r->texts) {
      EXPECT_FALSE(contains(text, kSecret)) << text;
      errorSeen = errorSeen || contains(text, "PM error -");
    }
  }
  EXPECT_TRUE(errorSeen) << "no monitor fault reached the pages";
}

TEST_F(HardenedProgram, ListenAddressAndAllowedHostsSettingsAreServed) {
  writeFile(setting("listenAddress"), "127.0.0.1\n");
  writeFile(setting("allowedHosts"), "erg.home.arpa\n");
  const std::uint16_t port = freeLoopbackPort();
  auto program = startServing(port);
  EXPECT_TRUE(refused("::1", port));
  WsTestClient page;
  EXPECT_TRUE(page.connect("127.0.0.1", port));
  page.close();
  exitWithStatus0(*program);
  EXPECT_TRUE(contains(log(), "Listening on 127.0.0.1; hosts let in: localhost, IP addresses"))
      << log();
  EXPECT_TRUE(contains(log(), "erg.home.arpa; pages let in: any")) << log();
}

TEST_F(HardenedProgram, AListenAddressThatIsNoAddressStopsTheStart) {
  writeFile(setting("listenAddress"), "every-interface");
  KelvaneProcess program({"--port", std::to_string(freeLoopbackPort())},
                         {{"TMPDIR", temporary.path()},
                          {"XDG_CONFIG_HOME", config.path()},
                          {"XDG_RUNTIME_DIR", std::nullopt},
                          {"KELVANE_SUMMARY_SECRET", kSecret}});
  EXPECT_EQ(program.waitForExit(), std::optional<int>(1));
  EXPECT_TRUE(contains(program.standardError(),
                       "kelvane: the setting listenAddress (\"every-interface\") is not an IP "
                       "address"))
      << program.standardError();
}

// Values from outside (a setting, a recording's header) are cut in the log line that shows
// them, so one long value cannot take the log past its bound.
TEST_F(HardenedProgram, LongValuesAreCutInTheLogSoItKeepsItsBound) {
  std::string hosts;
  while (hosts.size() < 1000000) hosts += "erg-" + std::to_string(hosts.size()) + ".home.arpa,";
  writeFile(setting("allowedHosts"), hosts);
  const std::string recording = temporary / "long.rec";
  writeFile(recording, "kelvane-recording 1\nprogram Kelvane 0.5\nbackend USB\nscenario " +
                           std::string(60000, 'w') + "\nstarted now\n0 init -> 0\n");
  const std::uint16_t port = freeLoopbackPort();
  auto program = startServing(port, {"--replay", recording});
  exitWithStatus0(*program);
  const std::string text = log();
  EXPECT_LE(sizeOf(logPath()), kBound + kLongestLine) << text.substr(0, 2000);
  EXPECT_TRUE(contains(text, "hosts let in: localhost, IP addresses")) << text.substr(0, 2000);
  EXPECT_TRUE(contains(text, " bytes in all, cut); pages let in: any")) << text.substr(0, 2000);
  EXPECT_TRUE(contains(text, "\"" + std::string(200, 'w'))) << text.substr(0, 2000);
  EXPECT_TRUE(contains(text, "... (60000 bytes in all, cut)\"")) << text.substr(0, 2000);
}

// A log bound that is not a whole number of bytes is refused before the previous log is
// emptied, rather than replaced by the default without a word.
TEST_F(HardenedProgram, ALogMaxBytesThatIsNoWholeNumberStopsTheStart) {
  for (const std::string value : {"0", "-5", "abc", "1e23", "4294967296"}) {
    writeFile(setting("logMaxBytes"), value + "\n");
    writeFile(logPath(), "old run\n");
    KelvaneProcess program({"--port", std::to_string(freeLoopbackPort())},
                           {{"TMPDIR", temporary.path()},
                            {"XDG_CONFIG_HOME", config.path()},
                            {"XDG_RUNTIME_DIR", std::nullopt},
                            {"KELVANE_SUMMARY_SECRET", kSecret}});
    EXPECT_EQ(program.waitForExit(), std::optional<int>(1)) << value;
    EXPECT_EQ(program.standardError(),
              "kelvane: The value of the setting logMaxBytes (" + setting("logMaxBytes") + "), \"" +
                  value +
                  "\", is not a whole number of bytes from 1 to 4294967295; remove it for the "
                  "default, 10485760\n");
    EXPECT_EQ(log(), "old run\n");
  }
}

// Every number setting follows one rule: a value that is not a whole number in its range
// stops the start before the log is emptied, naming the setting and its range. Falling back
// to the default instead once removed 4001 of 5000 kept workouts (workoutLogMaxWorkouts -1),
// served a port nobody chose (86193 as 20657), and checked usbFrameGap only when USB served.
TEST_F(HardenedProgram, ANumberSettingOutsideItsRangeStopsTheStartAndKeepsTheWorkouts) {
  const std::string workouts = temporary / "data/Morwen/Kelvane/workouts";
  std::filesystem::create_directories(workouts);
  const std::string kept = workouts + "/20260101-070000-0.workout";
  writeFile(kept, "kelvane-workout 1\nmonitor 0 PM5 -\nstart 2026-01-01T07:00:00.000000Z 1\n");
  const struct {
    const char* name;
    const char* value;
    const char* range;
  } cases[] = {
      {"workoutLogMaxWorkouts", "0", "a whole number of workouts from 1 to 4294967295"},
      {"workoutLogMaxWorkouts", "-1", "a whole number of workouts from 1 to 4294967295"},
      {"workoutLogMaxBytes", "abc", "a whole number of bytes from 1 to 4294967295"},
      {"workoutLogMaxBytes", "1e3", "a whole number of bytes from 1 to 4294967295"},
      {"workoutLogMaxBytes", "10000000000", "a whole number of bytes from 1 to 4294967295"},
      {"maxQueuedFrames", "0", "a whole number of frames from 1 to 4294967295"},
      {"maxQueuedBytes", "-1", "a whole number of bytes from 1 to 4294967295"},
      {"usbFrameGap", "101", "a whole number of milliseconds from 0 to 100"},
      {"mqttQueueLimit", "0", "a whole number of messages from 1 to 4294967295"},
      {"port", "86193", "a whole number from 1 to 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(setting(c.name), std::string(c.value) + "\n");
    writeFile(logPath(), "old run\n");
    // --simulate: usbFrameGap is checked even when no USB monitor is served.
    KelvaneProcess program({"--simulate"}, {{"TMPDIR", temporary.path()},
                                            {"XDG_CONFIG_HOME", config.path()},
                                            {"XDG_RUNTIME_DIR", std::nullopt},
                                            {"KELVANE_SUMMARY_SECRET", kSecret}});
    EXPECT_EQ(program.waitForExit(), std::optional<int>(1)) << program.standardError();
    EXPECT_EQ(program.standardError(),
              "kelvane: The value of the setting " + std::string(c.name) + " (" + setting(c.name) +
                  "), \"" + c.value + "\", is not " + c.range + "; remove it for the default, " +
                  settingEntry(c.name).defaultValue + "\n");
    EXPECT_EQ(log(), "old run\n");
    EXPECT_TRUE(std::filesystem::exists(kept));
    std::filesystem::remove(setting(c.name));
  }
}

}  // namespace
}  // namespace kelvane::test
