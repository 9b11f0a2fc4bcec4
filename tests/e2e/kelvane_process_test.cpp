// The real console program, build/kelvane, run as a child process with a private
// temporary folder and settings folder: start-up, the log file, the port command, the
// options, the signals and the exit statuses.
#include "tests/support/kelvane_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/app_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

using test::KelvaneProcess;
using test::readFile;
using test::waitUntil;

constexpr const char* kSecret = "0123456789abcdefghijABCDEFGHIJ";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::string startLine(std::uint16_t port) {
  return "Starting pm 3 server on port " + std::to_string(port);
}

// True when a WebSocket client can open /pm3 on port, over IPv4 and over IPv6.
bool connects(std::uint16_t port) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    test::WsTestClient client;
    if (!client.connect(host, port)) return false;
  }
  return true;
}

class KelvaneProgram : public ::testing::Test {
 protected:
  std::string logPath() const { return temporary / "Kelvane.Log"; }
  std::string settingPath(const std::string& name) const {
    return config / ("Morwen/Kelvane/" + name);
  }
  std::string log() const { return readFile(logPath()).value_or(""); }
  bool logHolds(const std::string& part) {
    return waitUntil([&] { return contains(log(), part); });
  }

  KelvaneProcess::Environment environment() const {
    return {{"TMPDIR", temporary.path()},      {"XDG_CONFIG_HOME", config.path()},
            {"XDG_RUNTIME_DIR", std::nullopt}, {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}, {"KELVANE_SUMMARY_SECRET", kSecret}};
  }

  std::unique_ptr<KelvaneProcess> start(const std::vector<std::string>& arguments) {
    return std::make_unique<KelvaneProcess>(arguments, environment());
  }

  // Starts the program and waits until it serves port and shows its prompt.
  std::unique_ptr<KelvaneProcess> startServing(std::uint16_t port,
                                               std::vector<std::string> arguments = {}) {
    auto program = start(arguments);
    EXPECT_TRUE(logHolds(startLine(port)))
        << "log: " << log() << "\nstderr: " << program->standardError();
    EXPECT_TRUE(program->waitForError("> ")) << program->standardError();
    return program;
  }

  // Enters "p" and then entry; returns what the program said from "p" on.
  std::string enterPort(KelvaneProcess& program, const std::string& entry) {
    const std::size_t from = program.standardError().size();
    program.send("p");
    EXPECT_TRUE(program.waitForError("an empty line to keep it:\n> ", from));
    const std::size_t entered = program.standardError().size();
    program.send(entry);
    EXPECT_TRUE(program.waitForError("> ", entered));
    return program.standardError().substr(from);
  }

  // Ends the program with "x". The program ends without exit processing, so a sanitizer
  // build's findings show only on standard error: none may be there.
  void exitWithStatus0(KelvaneProcess& program) {
    program.send("x");
    EXPECT_EQ(program.waitForExit(), std::optional<int>(0)) << program.standardError();
    const std::string said = program.standardError();
    EXPECT_FALSE(contains(said, "Sanitizer") || contains(said, "runtime error:")) << said;
  }

  test::TemporaryTestFolder temporary;
  test::TemporaryTestFolder config;
};

TEST_F(KelvaneProgram, ServesThePortAndExitEndsWithStatus0) {
  const std::uint16_t port = test::freeLoopbackPort();
  auto program = startServing(port, {"--port", std::to_string(port)});
  const std::string banner = program->standardError();
  EXPECT_TRUE(contains(banner, "Kelvane version 0.5")) << banner;
  EXPECT_TRUE(contains(banner, "ws://localhost:" + std::to_string(port) + "/pm3")) << banner;
  EXPECT_TRUE(contains(banner, logPath())) << banner;
  // Without --simulate or the setting: the monitors on USB, named after the start line.
  const std::string firstLines = startLine(port) + "\nSDK backend: USB performance monitors";
  EXPECT_TRUE(logHolds(firstLines)) << log();
  EXPECT_EQ(log().rfind(startLine(port) + "\n", 0), 0u) << "the start line comes first\n" << log();
  EXPECT_TRUE(connects(port));
  exitWithStatus0(*program);
}

TEST_F(KelvaneProgram, WithoutAMonitorClientsAreToldAndTheProgramKeepsServing) {
  const std::uint16_t port = test::freeLoopbackPort();
  auto program = startServing(port, {"--port", std::to_string(port)});
  // The advice names the rules by the names they are installed under.
  EXPECT_TRUE(contains(program->standardError(), "70-kelvane-ergometer-group.rules"))
      << program->standardError();
  for (int client = 0; client < 2; ++client) {
    test::WsTestClient ws;
    ASSERT_TRUE(ws.connect("127.0.0.1", port));
    const std::optional<std::string> error = ws.nextMessage(std::chrono::seconds(30));
    ASSERT_TRUE(error) << "client " << client;
    EXPECT_EQ(*error,
              "{\"data\":{\"code\":1,\"text\":\"PM error 1, Init error, ergometer device not "
              "found.\"},\"messageType\":\"Error\"}\n");
  }
  exitWithStatus0(*program);
}

TEST_F(KelvaneProgram, ListMonitorsSaysWhatIsOnTheBusAndEnds) {
  auto listing = start({"--list-monitors"});
  EXPECT_EQ(listing->waitForExit(), std::optional<int>(0));
  listing->closeInput();
  // This machine has no monitor; a machine with one lists it in this line's place. With
  // none, what to try follows (it once ended there), naming the rule the package installs.
  EXPECT_TRUE(waitUntil([&] {
    const std::string said = listing->standardOutput();
    return (contains(said, "No performance monitor found on USB") &&
            contains(said, "70-kelvane-ergometer-group.rules")) ||
           contains(said, "serial");
  })) << listing->standardOutput();
  EXPECT_FALSE(readFile(logPath()).has_value()) << "--list-monitors opens no log";
}

TEST_F(KelvaneProgram, PortCommandMovesTheServerAndStoresThePort) {
  const std::uint16_t first = test::freeLoopbackPort();
  const std::uint16_t second = test::freeLoopbackPort();
  auto program = startServing(first, {"--port", std::to_string(first)});

  const std::string said = enterPort(*program, std::to_string(second));
  EXPECT_TRUE(contains(said, "Port: " + std::to_string(first))) << said;
  EXPECT_TRUE(contains(said, "ws://localhost:" + std::to_string(second) + "/pm3")) << said;
  ASSERT_TRUE(logHolds(startLine(second))) << log();
  EXPECT_TRUE(connects(second));
  EXPECT_FALSE(connects(first));
  EXPECT_EQ(readFile(settingPath("port")), std::optional<std::string>(std::to_string(second)));
  // Written without a flush: it reaches the log with the client's connect line.
  EXPECT_TRUE(logHolds("Success writing to Registry.")) << log();
  exitWithStatus0(*program);
}

// Moving to a port another program holds once stopped the serving (without a terminal the
// program ended) and stored the port, so the next plain start failed too.
TEST_F(KelvaneProgram, APortCommandToATakenPortKeepsServingTheOldOneAndStoresNothing) {
  const std::uint16_t port = test::freeLoopbackPort();
  test::PortBlocker taken;
  auto program = startServing(port, {"--port", std::to_string(port)});
  const std::string said = enterPort(*program, std::to_string(taken.port()));
  EXPECT_TRUE(contains(said, "Port " + std::to_string(taken.port()) + " is in use")) << said;
  EXPECT_TRUE(contains(said, "the port stays " + std::to_string(port) + ", nothing is stored"))
      << said;
  EXPECT_TRUE(logHolds("the server stays on port " + std::to_string(port))) << log();
  EXPECT_TRUE(connects(port));
  EXPECT_TRUE(program->running());
  exitWithStatus0(*program);
  EXPECT_FALSE(readFile(settingPath("port")).has_value()) << "nothing may be stored";
  EXPECT_EQ(occurrences(log(), "Starting pm 3 server"), 1u) << log();
}

TEST_F(KelvaneProgram, WithoutATerminalAPortCommandToATakenPortDoesNotEndTheProgram) {
  const std::uint16_t port = test::freeLoopbackPort();
  test::PortBlocker taken;
  KelvaneProcess program({"--port", std::to_string(port)}, environment(),
                         KelvaneProcess::Input::Pipe);
  ASSERT_TRUE(logHolds(startLine(port))) << log();
  program.send("p");
  program.send(std::to_string(taken.port()));
  EXPECT_TRUE(logHolds("the server stays on port " + std::to_string(port))) << log();
  EXPECT_TRUE(program.running());
  EXPECT_TRUE(connects(port));
  program.signal(SIGTERM);
  EXPECT_EQ(program.waitForExit(), std::optional<int>(0));
  EXPECT_FALSE(readFile(settingPath("port")).has_value());
}

TEST_F(KelvaneProgram, BadOrSamePortEntryChangesNothing) {
  const std::uint16_t port = test::freeLoopbackPort();
  auto program = startServing(port, {"--port", std::to_string(port)});
  for (const char* entry : {"abc", "0", "-1", "65536", "+-"}) {
    EXPECT_TRUE(contains(enterPort(*program, entry), "Not a valid port number")) << entry;
  }
  EXPECT_TRUE(contains(enterPort(*program, std::to_string(port)), "Port unchanged"));
  EXPECT_TRUE(contains(enterPort(*program, ""), "Port unchanged"));
  EXPECT_TRUE(contains(enterPort(*program, "x"), "Not a valid port number"));
  EXPECT_TRUE(program->running()) << "an entry is not a command";
  EXPECT_TRUE(connects(port));
  exitWithStatus0(*program);
  EXPECT_FALSE(readFile(settingPath("port")).has_value()) << "nothing may be stored";
  EXPECT_FALSE(contains(log(), "Registry")) << log();
  EXPECT_EQ(occurrences(log(), "Starting pm 3 server"), 1u) << log();
}

TEST_F(KelvaneProgram, StoredPortIsServedAndShownAsStored) {
  const std::uint16_t port = test::freeLoopbackPort();
  ASSERT_EQ(::mkdir((config / "Morwen").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((config / "Morwen/Kelvane").c_str(), 0700), 0);
  // Written by hand, with a line end.
  test::writeFile(settingPath("port"), std::to_string(port) + "\n");
  auto program = startServing(port);
  EXPECT_TRUE(contains(enterPort(*program, ""), "Port: " + std::to_string(port)));
  EXPECT_TRUE(connects(port));
  exitWithStatus0(*program);
}

TEST_F(KelvaneProgram, PortOptionIsForThisRunOnly) {
  const std::uint16_t port = test::freeLoopbackPort();
  auto program = startServing(port, {"--port", std::to_string(port)});
  exitWithStatus0(*program);
  EXPECT_FALSE(readFile(settingPath("port")).has_value());
}

TEST_F(KelvaneProgram, EachStartEmptiesThePreviousLog) {
  test::writeFile(logPath(), "a line of the previous run\n");
  const std::uint16_t port = test::freeLoopbackPort();
  auto program = startServing(port, {"--port", std::to_string(port)});
  EXPECT_FALSE(contains(log(), "previous run")) << log();
  exitWithStatus0(*program);
}

TEST_F(KelvaneProgram, EndOfInputDoesNotEndIt) {
  const std::uint16_t port = test::freeLoopbackPort();
  auto program = startServing(port, {"--port", std::to_string(port)});
  program->closeInput();
  EXPECT_TRUE(program->waitForError("End of input"));
  EXPECT_TRUE(program->running());
  EXPECT_TRUE(connects(port));
  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForExit(), std::optional<int>(0));
}

TEST_F(KelvaneProgram, SigintAndSigtermEndItWithStatus0) {
  for (int signal : {SIGINT, SIGTERM}) {
    const std::uint16_t port = test::freeLoopbackPort();
    auto program = startServing(port, {"--port", std::to_string(port)});
    program->signal(signal);
    EXPECT_EQ(program->waitForExit(), std::optional<int>(0)) << "signal " << signal;
  }
}

TEST_F(KelvaneProgram, UnopenableLogEndsWith255AndSaysWhy) {
  const std::string victim = temporary / "victim";
  test::writeFile(victim, "someone else's file");
  struct Case {
    std::string temporaryFolder;
    std::function<void()> prepare;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {temporary / "missing", [] {}, "No such file or directory"},
      {temporary.path(), [&] { ASSERT_EQ(::symlink(victim.c_str(), logPath().c_str()), 0); },
       "symbolic link"},
      {temporary / "dir",
       [&] {
         ASSERT_EQ(::mkdir((temporary / "dir").c_str(), 0700), 0);
         ASSERT_EQ(::mkdir((temporary / "dir/Kelvane.Log").c_str(), 0700), 0);
       },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    c.prepare();
    KelvaneProcess::Environment environment = this->environment();
    environment["TMPDIR"] = c.temporaryFolder;
    KelvaneProcess program({"--port", std::to_string(test::freeLoopbackPort())}, environment);
    EXPECT_EQ(program.waitForExit(), std::optional<int>(255)) << c.reason;
    const std::string said = program.standardError();
    EXPECT_TRUE(contains(said, c.temporaryFolder + "/Kelvane.Log")) << said;
    EXPECT_TRUE(contains(said, c.reason)) << said;
  }
  EXPECT_EQ(readFile(victim), std::optional<std::string>("someone else's file"));
  // Nothing was started: not even the settings were touched.
  EXPECT_FALSE(readFile(settingPath("summarySecret")).has_value());
}

TEST_F(KelvaneProgram, HelpAndVersion) {
  auto help = start({"--help"});
  EXPECT_EQ(help->waitForExit(), std::optional<int>(0));
  help->closeInput();
  EXPECT_TRUE(waitUntil([&] { return contains(help->standardOutput(), "faultunit"); }));
  const std::string usage = help->standardOutput();
  for (const char* part :
       {"Usage: kelvane", "--port N", "--simulate [SPEC]", "--list-monitors", "units"}) {
    EXPECT_TRUE(contains(usage, part)) << part;
  }
  auto version = start({"--version"});
  EXPECT_EQ(version->waitForExit(), std::optional<int>(0));
  EXPECT_TRUE(
      waitUntil([&] { return contains(version->standardOutput(), "Kelvane version 0.5"); }));
  EXPECT_FALSE(readFile(logPath()).has_value()) << "--help and --version open no log";
}

TEST_F(KelvaneProgram, BadOptionsEndWithStatus2BeforeTouchingTheLog) {
  test::writeFile(logPath(), "the previous run\n");
  const std::vector<std::vector<std::string>> cases = {{"--bogus"},
                                                       {"--port"},
                                                       {"--port", "0"},
                                                       {"--port", "65536"},
                                                       {"--port", "http"},
                                                       {"9002"},
                                                       {"--simulate", "units=99"},
                                                       {"--list-monitors=all"}};
  for (const std::vector<std::string>& arguments : cases) {
    auto program = start(arguments);
    EXPECT_EQ(program->waitForExit(), std::optional<int>(2)) << arguments[0];
    EXPECT_TRUE(program->waitForError("kelvane: ")) << arguments[0];
  }
  EXPECT_EQ(log(), "the previous run\n");
}

TEST_F(KelvaneProgram, BadScenarioSettingStopsTheStart) {
  ASSERT_EQ(::mkdir((config / "Morwen").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((config / "Morwen/Kelvane").c_str(), 0700), 0);
  test::writeFile(settingPath("simulate"), "units=99\n");
  auto program = start({"--port", std::to_string(test::freeLoopbackPort())});
  EXPECT_EQ(program->waitForExit(), std::optional<int>(1));
  EXPECT_TRUE(program->waitForError("the setting simulate")) << program->standardError();
  EXPECT_FALSE(contains(log(), "Starting pm 3 server")) << log();
}

TEST_F(KelvaneProgram, ScenarioSettingIsUsedUnlessTheOptionGivesOne) {
  ASSERT_EQ(::mkdir((config / "Morwen").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((config / "Morwen/Kelvane").c_str(), 0700), 0);
  test::writeFile(settingPath("simulate"), "units=2\n");
  std::uint16_t port = test::freeLoopbackPort();
  auto fromSetting = startServing(port, {"--port", std::to_string(port)});
  EXPECT_TRUE(contains(log(), "scenario \"units=2\"")) << log();
  exitWithStatus0(*fromSetting);
  port = test::freeLoopbackPort();
  auto fromOption = startServing(port, {"--port", std::to_string(port), "--simulate", "units=3"});
  EXPECT_TRUE(contains(log(), "scenario \"units=3\"")) << log();
  exitWithStatus0(*fromOption);
}

TEST_F(KelvaneProgram, MalformedSecretStopsTheStartWithoutShowingIt) {
  KelvaneProcess::Environment environment = this->environment();
  environment["KELVANE_SUMMARY_SECRET"] = "TooShortToBeASecret";
  KelvaneProcess program({"--port", std::to_string(test::freeLoopbackPort())}, environment);
  EXPECT_EQ(program.waitForExit(), std::optional<int>(1));
  EXPECT_TRUE(program.waitForError("KELVANE_SUMMARY_SECRET")) << program.standardError();
  EXPECT_FALSE(contains(program.standardError() + log(), "TooShortToBeASecret"));
  EXPECT_FALSE(contains(log(), "Starting pm 3 server")) << log();
}

TEST_F(KelvaneProgram, FirstStartMakesASecretOnlyTheUserCanRead) {
  KelvaneProcess::Environment environment = this->environment();
  environment["KELVANE_SUMMARY_SECRET"] = std::nullopt;
  const std::uint16_t port = test::freeLoopbackPort();
  KelvaneProcess program({"--port", std::to_string(port)}, environment);
  ASSERT_TRUE(logHolds(startLine(port))) << program.standardError();
  const std::optional<std::string> secret = readFile(settingPath("summarySecret"));
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->size(), 30u);
  EXPECT_EQ(test::permissionsOf(settingPath("summarySecret")), 0600u);
  program.send("x");
  EXPECT_EQ(program.waitForExit(), std::optional<int>(0));
  EXPECT_FALSE(contains(program.standardError() + log(), *secret));
}

// A settings folder that cannot be made once gave "Could not store a new summary secret"
// alone: the message names the file and the system's reason.
TEST_F(KelvaneProgram, ASecretThatCannotBeStoredSaysWhereAndWhy) {
  KelvaneProcess::Environment environment = this->environment();
  environment["KELVANE_SUMMARY_SECRET"] = std::nullopt;
  const std::string notAFolder = config / "not-a-folder";
  test::writeFile(notAFolder, "a file where the settings folder would be\n");
  environment["XDG_CONFIG_HOME"] = notAFolder;
  KelvaneProcess program({"--port", std::to_string(test::freeLoopbackPort())}, environment);
  EXPECT_EQ(program.waitForExit(), std::optional<int>(1));
  const std::string said = program.standardError();
  EXPECT_TRUE(contains(said,
                       "Could not store a new summary secret: The value of the setting "
                       "summarySecret (" +
                           notAFolder +
                           "/Morwen/Kelvane/summarySecret) cannot be written: "
                           "Not a directory"))
      << said;
}

TEST(KelvaneHelpDocument, IsAnRtfDocumentBesideTheProgram) {
  const std::string path = test::kelvaneBinary();
  const std::optional<std::string> document =
      readFile(path.substr(0, path.find_last_of('/')) + "/help.rtf");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->rfind("{\\rtf1", 0), 0u);
  // Groups balance, escaped braces aside.
  int depth = 0;
  for (std::size_t i = 0; i < document->size(); ++i) {
    const char c = (*document)[i];
    if (c == '\\') {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      ASSERT_GT(depth--, 0) << "at " << i;
    }
  }
  EXPECT_EQ(depth, 0);
  // It once said only that a simulated ergometer is served: the monitors on USB and the udev
  // rules by their installed names come first.
  for (const char* topic : {"ws://localhost:9002/pm3", "setOptions", "Kelvane.Log", "--simulate",
                            "by USB", "70-kelvane-ergometer-group.rules", "--list-monitors"}) {
    EXPECT_TRUE(contains(*document, topic)) << topic;
  }
}

}  // namespace
}  // namespace kelvane::test
