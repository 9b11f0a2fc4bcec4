// The console program as a service and as a user first meets it: without a terminal (no
// menu, end of input and hang-up survived, the journal), a port in use, what the banner and
// the log say is served, and the exit status of bad usage. The real build/kelvane on
// loopback, with a private temporary folder and settings folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/kelvane_process.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

constexpr const char* kSecret = "0123456789abcdefghijABCDEFGHIJ";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string startLine(std::uint16_t port) {
  return "Starting pm 3 server on port " + std::to_string(port) + "\n";
}

bool connects(std::uint16_t port) {
  WsTestClient client;
  return client.connect("127.0.0.1", port);
}

// The process's CPU time so far, in clock ticks (user and system), from /proc.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')': state is field 3, utime 14.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) utime = std::stol(field);
    if (number == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

class ConsoleService : public ::testing::Test {
 protected:
  std::string logPath() const { return temporary / "Kelvane.Log"; }
  std::string log() const { return readFile(logPath()).value_or(""); }
  bool logHolds(const std::string& part) {
    return waitUntil([&] { return contains(log(), part); });
  }

  std::unique_ptr<KelvaneProcess> start(const std::vector<std::string>& arguments,
                                        KelvaneProcess::Input input, bool errorIsJournal = false) {
    const KelvaneProcess::Environment environment = {
        {"TMPDIR", temporary.path()},       {"XDG_CONFIG_HOME", config.path()},
        {"XDG_RUNTIME_DIR", std::nullopt},  {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},  {"JOURNAL_STREAM", std::nullopt},
        {"KELVANE_SUMMARY_SECRET", kSecret}};
    return std::make_unique<KelvaneProcess>(arguments, environment, input, errorIsJournal);
  }

  static std::vector<std::string> onPort(std::uint16_t port, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"--port", std::to_string(port)});
    return more;
  }

  TemporaryTestFolder temporary;
  TemporaryTestFolder config;
};

TEST_F(ConsoleService, WithoutATerminalItServesWithoutAMenuAndOutlivesEndOfInputAndHangUp) {
  // /dev/null as a service manager gives, or no standard input at all.
  for (const KelvaneProcess::Input input :
       {KelvaneProcess::Input::Null, KelvaneProcess::Input::Closed}) {
    SCOPED_TRACE(input == KelvaneProcess::Input::Null ? "/dev/null" : "closed");
    const std::uint16_t port = freeLoopbackPort();
    auto program = start(onPort(port, {"--simulate"}), input);
    ASSERT_TRUE(logHolds(startLine(port))) << program->standardError();
    ASSERT_TRUE(program->waitForError("Log file: ")) << program->standardError();
    EXPECT_TRUE(connects(port));

    // End of input came at once: no menu, no prompt, no busy loop on it.
    const long before = cpuTicks(program->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long spent = cpuTicks(program->pid()) - before;
    EXPECT_LT(spent, ::sysconf(_SC_CLK_TCK) / 2) << "CPU ticks in one idle second";
    const std::string said = program->standardError();
    EXPECT_FALSE(contains(said, "Commands:")) << said;
    EXPECT_FALSE(contains(said, "> ")) << said;
    EXPECT_TRUE(contains(said, "Serving the simulated ergometer (default scenario)")) << said;

    program->signal(SIGHUP);
    EXPECT_TRUE(logHolds("SIGHUP ignored")) << log();
    EXPECT_TRUE(program->running());
    EXPECT_TRUE(connects(port));

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(), std::optional<int>(0)) << program->standardError();
  }
}

TEST_F(ConsoleService, CommandsThroughAPipeAreTakenWithoutPrompts) {
  const std::uint16_t port = freeLoopbackPort();
  auto program = start(onPort(port, {"--simulate"}), KelvaneProcess::Input::Pipe);
  ASSERT_TRUE(program->waitForError("Log file: ")) << program->standardError();
  const std::uint16_t other = freeLoopbackPort();
  program->send("p");
  program->send(std::to_string(other));
  EXPECT_TRUE(logHolds(startLine(other))) << log();
  EXPECT_TRUE(program->waitForError("Port changed to " + std::to_string(other)));
  program->closeInput();
  EXPECT_TRUE(connects(other));
  EXPECT_TRUE(program->running()) << "the end of input does not end it";
  EXPECT_FALSE(contains(program->standardError(), "> ")) << program->standardError();
  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForExit(), std::optional<int>(0)) << program->standardError();
}

TEST_F(ConsoleService, AtATerminalAHangUpEndsTheProgram) {
  const std::uint16_t port = freeLoopbackPort();
  auto program = start(onPort(port, {"--simulate"}), KelvaneProcess::Input::Terminal);
  ASSERT_TRUE(program->waitForError("> ")) << program->standardError();
  program->signal(SIGHUP);
  EXPECT_EQ(program->waitForExit(), std::optional<int>(0)) << program->standardError();
}

// A start on a port in use serves nothing, with or without a terminal: it ends with status 1,
// says which port and what to do, and leaves the log as it was (it may be the log of the
// Kelvane serving that port). Nothing of the banner claims a service.
TEST_F(ConsoleService, APortInUseEndsWithStatus1SaysWhichPortAndLeavesTheLogAlone) {
  PortBlocker blocker;
  const std::string port = std::to_string(blocker.port());
  for (const auto input : {KelvaneProcess::Input::Pipe, KelvaneProcess::Input::Terminal}) {
    writeFile(logPath(), "the running server's line\n");
    auto program = start(onPort(blocker.port(), {"--simulate"}), input);
    EXPECT_EQ(program->waitForExit(), std::optional<int>(1)) << program->standardError();
    const std::string said = program->standardError();
    EXPECT_TRUE(contains(said, "Port " + port + " is in use by another program")) << said;
    EXPECT_TRUE(contains(said, "--port N")) << said;
    EXPECT_FALSE(contains(said, "Serving") || contains(said, "Clients connect to")) << said;
    EXPECT_EQ(log(), "the running server's line\n");
  }
}

// The same with a Kelvane serving the port: the second start leaves the first one's log
// whole, and the first one's later lines follow its earlier ones.
TEST_F(ConsoleService, ASecondStartOnTheSamePortLeavesTheFirstOnesLogWhole) {
  const std::uint16_t port = freeLoopbackPort();
  // A scenario of its own, so that the first one's lines differ from what a second start
  // would write in their place.
  auto first = start(onPort(port, {"--simulate", "units=2"}), KelvaneProcess::Input::Pipe);
  ASSERT_TRUE(logHolds(startLine(port))) << log();
  ASSERT_TRUE(first->waitForError("Log file: "));
  const std::string before = log();
  ASSERT_NE(before.find("units=2"), std::string::npos) << before;
  auto second = start(onPort(port, {"--simulate"}), KelvaneProcess::Input::Pipe);
  EXPECT_EQ(second->waitForExit(), std::optional<int>(1)) << second->standardError();
  EXPECT_EQ(log().rfind(before, 0), 0u) << log();
  {
    WsTestClient client;  // a line of the first server's, after the second start
    ASSERT_TRUE(client.connect("127.0.0.1", port));
  }
  EXPECT_TRUE(waitUntil([&] { return log().size() > before.size(); }));
  EXPECT_EQ(log().rfind(before, 0), 0u) << log();
  EXPECT_EQ(log().find('\0'), std::string::npos) << "no hole where the log was cut";
}

TEST_F(ConsoleService, WhenStandardErrorIsTheJournalTheLogLinesReachItToo) {
  const std::uint16_t port = freeLoopbackPort();
  auto program =
      start(onPort(port, {"--simulate"}), KelvaneProcess::Input::Null, /*errorIsJournal=*/true);
  ASSERT_TRUE(program->waitForError(startLine(port))) << program->standardError();
  EXPECT_TRUE(program->waitForError("Listening on every interface"));
  EXPECT_TRUE(logHolds(startLine(port))) << "the log file keeps working";
  ASSERT_TRUE(program->waitForError("Log file: "));  // the start is over
  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForExit(), std::optional<int>(0));
  EXPECT_FALSE(contains(log(), "SIGHUP"));
}

TEST_F(ConsoleService, BannerAndLogNameWhatIsServed) {
  const std::string source =
      std::getenv("KELVANE_SOURCE_DIR") ? std::getenv("KELVANE_SOURCE_DIR") : "..";
  const std::string recording = source + "/recordings/pm5-100m.rec";
  struct Case {
    std::vector<std::string> arguments;
    std::string served;
    std::string advice;  // what to try next, when nothing can be served yet
  };
  const std::vector<Case> table = {
      {{"--simulate", "rate=28"}, "the simulated ergometer (scenario \"rate=28\")", ""},
      {{"--replay", recording, "--loop"}, "the recording " + recording + " (over and over)", ""},
      // No monitor on this machine's USB.
      {{}, "the performance monitors on USB (none found yet)", "kelvane --list-monitors"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.served);
    const std::uint16_t port = freeLoopbackPort();
    auto program = start(onPort(port, c.arguments), KelvaneProcess::Input::Terminal);
    ASSERT_TRUE(program->waitForError("> ")) << program->standardError();
    const std::string banner = program->standardError();
    EXPECT_TRUE(contains(banner, "Serving " + c.served + "\n")) << banner;
    const std::string line = "Serving " + c.served + " at ws://localhost:" + std::to_string(port) +
                             "/pm3 and http://localhost:" + std::to_string(port) + "/";
    EXPECT_TRUE(logHolds(line)) << log();
    if (!c.advice.empty()) {
      EXPECT_TRUE(contains(banner, c.advice)) << banner;
      EXPECT_TRUE(contains(log(), c.advice)) << log();
    } else {
      EXPECT_FALSE(contains(banner, "No performance monitor found")) << banner;
    }
    program->send("x");
    EXPECT_EQ(program->waitForExit(), std::optional<int>(0));
  }
}

TEST_F(ConsoleService, FilesThatCannotBeUsedAndRepeatedOptionsAreBadUsage) {
  const std::string missingFolder = temporary / "no-such-folder";
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const std::vector<Case> table = {
      {{"--replay", missingFolder + "/a.rec"}, missingFolder + "/a.rec"},
      {{"--simulate", "--record", missingFolder + "/b.rec"}, missingFolder + "/b.rec"},
      {{"--port", "9003", "--port", "9004"}, "--port is given more than once"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.said);
    auto program = start(onPort(freeLoopbackPort(), c.arguments), KelvaneProcess::Input::Null);
    EXPECT_EQ(program->waitForExit(), std::optional<int>(2)) << program->standardError();
    EXPECT_TRUE(contains(program->standardError(), c.said)) << program->standardError();
  }
}

}  // namespace
}  // namespace kelvane::test
