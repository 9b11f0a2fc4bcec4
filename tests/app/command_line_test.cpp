// The command line both shells read: the options it takes, the lines it refuses with their
// reason, and the start-up's options it gives for the run.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {
namespace {

struct CommandLineCase {
  std::vector<const char*> arguments;
  bool ok;
  const char* errorPart;  // for a refused line
};

TEST(CommandLineOptions, AcceptsTheFourOptions) {
  const char* argv[] = {"kelvane", "--port", "9100", "--simulate=strokes=3", "--help", "--version"};
  CommandLine parsed;
  std::string error;
  ASSERT_TRUE(parseCommandLine(6, argv, &parsed, &error)) << error;
  EXPECT_EQ(parsed.port, std::optional<std::uint16_t>(9100));
  EXPECT_EQ(parsed.simulate, std::optional<std::string>("strokes=3"));
  EXPECT_TRUE(parsed.help);
  EXPECT_TRUE(parsed.version);

  const char* bare[] = {"kelvane"};
  ASSERT_TRUE(parseCommandLine(1, bare, &parsed, &error));
  EXPECT_EQ(parsed.port, std::nullopt);
  EXPECT_EQ(parsed.simulate, std::nullopt);
  EXPECT_FALSE(parsed.help || parsed.version || parsed.listMonitors);

  // --simulate alone: the default scenario.
  const char* alone[] = {"kelvane", "--simulate", "--list-monitors"};
  ASSERT_TRUE(parseCommandLine(3, alone, &parsed, &error)) << error;
  EXPECT_EQ(parsed.simulate, std::optional<std::string>(""));
  EXPECT_TRUE(parsed.listMonitors);
}

TEST(CommandLineOptions, RefusesBadLinesWithAReason) {
  const std::vector<CommandLineCase> table = {
      {{"--port"}, false, "needs a value"},
      {{"--port", "0"}, false, "1 to 65535"},
      {{"--port", "65536"}, false, "1 to 65535"},
      {{"--port", "abc"}, false, "'abc'"},
      {{"--port="}, false, "1 to 65535"},
      {{"--simulate"}, true, ""},
      {{"--simulate", "--port", "9003"}, true, ""},
      {{"--list-monitors=yes"}, false, "takes no value"},
      {{"--verbose"}, false, "unknown option --verbose"},
      {{"--help=yes"}, false, "takes no value"},
      {{"9002"}, false, "unexpected argument '9002'"},
      {{"a=b"}, false, "unexpected argument 'a=b'"},
      {{"--port=9003"}, true, ""},
      // A second value would silently replace the first.
      {{"--port", "9003", "--port=9004"}, false, "--port is given more than once"},
      {{"--simulate", "--simulate", "rate=30"}, false, "--simulate is given more than once"},
      {{"--replay", "a.rec", "--replay", "b.rec"}, false, "--replay is given more than once"},
      {{"-h", "--help"}, false, "--help is given more than once"},
  };
  for (const CommandLineCase& c : table) {
    std::vector<const char*> argv = {"kelvane"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    CommandLine parsed;
    std::string error;
    EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data(), &parsed, &error), c.ok)
        << c.arguments[0];
    if (!c.ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
  }
}

// Every value the line gives for the run reaches the start-up, with the shell's own two.
TEST(CommandLineOptions, GiveTheStartupItsValuesForTheRun) {
  const char* argv[] = {"kelvane",     "--port=9100", "--replay", "a.rec", "--speed",
                        "2",           "--loop",      "--record", "b.rec", "--mqtt",
                        "broker:1884", "--station",   "boathouse"};
  CommandLine line;
  std::string error;
  ASSERT_TRUE(parseCommandLine(13, argv, &line, &error)) << error;
  const StartupOptions options = startupOptionsFrom(line, "LINUX", "plug it in");
  EXPECT_EQ(options.platform, "LINUX");
  EXPECT_EQ(options.port, std::optional<std::uint32_t>(9100));
  EXPECT_EQ(options.simulate, std::nullopt);
  EXPECT_EQ(options.replay, std::optional<std::string>("a.rec"));
  EXPECT_EQ(options.replaySpeed, 2);
  EXPECT_TRUE(options.replayLoop);
  EXPECT_EQ(options.record, std::optional<std::string>("b.rec"));
  ASSERT_TRUE(options.publishing.has_value());
  EXPECT_EQ(options.publishing->broker, std::optional<std::string>("broker:1884"));
  EXPECT_EQ(options.publishing->station, std::optional<std::string>("boathouse"));
  EXPECT_EQ(options.noMonitorAdvice, "plug it in");
  EXPECT_TRUE(options.startNotes.empty());

  // A bare line leaves every choice to the settings, publishing included.
  const char* bare[] = {"kelvane", "--simulate"};
  ASSERT_TRUE(parseCommandLine(2, bare, &line, &error)) << error;
  const StartupOptions plain = startupOptionsFrom(line, "WIN", "");
  EXPECT_EQ(plain.platform, "WIN");
  EXPECT_EQ(plain.port, std::nullopt);
  EXPECT_EQ(plain.simulate, std::optional<std::string>(""));
  EXPECT_EQ(plain.replay, std::nullopt);
  EXPECT_EQ(plain.record, std::nullopt);
  EXPECT_FALSE(plain.replayLoop);
  ASSERT_TRUE(plain.publishing.has_value());
  EXPECT_EQ(plain.publishing->broker, std::nullopt);
  EXPECT_EQ(plain.publishing->station, std::nullopt);
}

}  // namespace
}  // namespace kelvane::test
