// The real console program recording a session with --record and serving it again with
// --replay, the sample recordings served by the README's command, and the start refused for a
// recording that cannot be made or read. Real clock, real WebSocket clients.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/kelvane_process.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class RecordReplayProgram : public ::testing::Test {
 protected:
  std::string log() const { return readFile(temporary / "Kelvane.Log").value_or(""); }

  std::unique_ptr<KelvaneProcess> start(std::vector<std::string> arguments) {
    return std::make_unique<KelvaneProcess>(
        arguments,
        KelvaneProcess::Environment{{"TMPDIR", temporary.path()},
                                    {"XDG_CONFIG_HOME", config.path()},
                                    {"XDG_RUNTIME_DIR", std::nullopt},
                                    {"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"KELVANE_SUMMARY_SECRET", "0123456789abcdefghijABCDEFGHIJ"}});
  }

  // Serves with arguments on a free port and returns the first `strokes` StrokeDataUpdate
  // bodies a client receives, after its "Started"; then ends the program with "x".
  std::vector<Json::Value> strokesServed(std::vector<std::string> arguments, int strokes,
                                         int device = 0) {
    const std::uint16_t port = freeLoopbackPort();
    arguments.insert(arguments.end(), {"--port", std::to_string(port)});
    auto program = start(arguments);
    EXPECT_TRUE(program->waitForError("> ")) << program->standardError();
    std::vector<Json::Value> bodies;
    // The prompt may come before the server listens.
    std::unique_ptr<WsTestClient> connected;
    if (!waitUntil([&] {
          connected = std::make_unique<WsTestClient>();
          return connected->connect("127.0.0.1", port);
        })) {
      ADD_FAILURE() << "cannot connect; log: " << log();
      return bodies;
    }
    WsTestClient& client = *connected;
    // A client of another device asks for it once started, and is started again.
    int starts = 0;
    while (static_cast<int>(bodies.size()) < strokes) {
      const std::optional<std::string> text = client.nextMessage(std::chrono::seconds(60));
      if (!text) {
        ADD_FAILURE() << "no stroke after " << bodies.size() << "; log: " << log();
        break;
      }
      Json::Value envelope;
      Json::Reader().parse(*text, envelope);
      const std::string type = envelope["messageType"].asString();
      EXPECT_NE(type, "Error") << *text;
      if (type == "Started" && ++starts == 1 && device != 0) {
        client.sendText("{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":" +
                        std::to_string(device) + "}}");
      }
      if (type == "StrokeDataUpdate" && starts == (device == 0 ? 1 : 2)) {
        bodies.push_back(envelope["data"]);
      }
    }
    program->send("x");
    EXPECT_EQ(program->waitForExit(), std::optional<int>(0)) << program->standardError();
    return bodies;
  }

  TemporaryTestFolder temporary;
  TemporaryTestFolder config;
};

// What a replay on the real clock promises: the strokes' values as recorded, and force curves
// made of the recorded points in their order. A pass that comes late (a loaded machine) may
// miss a run of points, as a slow reader misses samples; on a moved clock the curves are
// exact (the end-to-end tests).
void expectReplayedAsRecorded(const Json::Value& replayed, const Json::Value& recorded) {
  Json::Value replayedValues = replayed;
  Json::Value recordedValues = recorded;
  for (Json::Value* values : {&replayedValues, &recordedValues}) {
    values->removeMember("forceCurve");
    values->removeMember("forceCurveCount");
  }
  EXPECT_EQ(replayedValues.toStyledString(), recordedValues.toStyledString());
  const Json::Value& curve = replayed["forceCurve"];
  const Json::Value& recordedCurve = recorded["forceCurve"];
  EXPECT_GT(curve.size(), 0u);
  Json::ArrayIndex next = 0;
  for (const Json::Value& point : curve) {
    while (next < recordedCurve.size() && recordedCurve[next] != point) ++next;
    EXPECT_LT(next, recordedCurve.size())
        << "point " << point.asInt() << " of " << curve.toStyledString() << " is not in order in "
        << recordedCurve.toStyledString();
    ++next;
  }
}

TEST_F(RecordReplayProgram, ASessionRecordedWithRecordIsServedAgainWithReplay) {
  const std::string path = temporary / "session.rec";
  const std::vector<Json::Value> recorded =
      strokesServed({"--simulate", "start=0.3,rate=30", "--record", path}, 3);
  EXPECT_TRUE(contains(log(), "Recording the SDK calls to " + path)) << log();
  const std::string text = readFile(path).value_or("");
  EXPECT_EQ(text.rfind("kelvane-recording 1\nprogram Kelvane 0.5\nbackend simulated ergometer\n"
                       "scenario start=0.3,rate=30\nmonitor 0 \"PM5\" -\nstarted ",
                       0),
            0u)
      << text.substr(0, 300);

  // The recording ends just after the third stroke: the replay's pass for it may come a
  // moment too late.
  const std::vector<Json::Value> replayed = strokesServed({"--replay", path}, 2);
  EXPECT_TRUE(contains(log(), "SDK backend: replay of " + path + " (simulated ergometer")) << log();
  ASSERT_EQ(recorded.size(), 3u);
  ASSERT_EQ(replayed.size(), 2u);
  for (std::size_t i = 0; i < replayed.size(); ++i) {
    SCOPED_TRACE("stroke " + std::to_string(i));
    expectReplayedAsRecorded(replayed[i], recorded[i]);
  }
}

TEST_F(RecordReplayProgram, TheSampleRecordingsAreServedByTheReadmesCommand) {
  // This file is in tests/e2e/ of the source tree, which holds recordings/.
  const std::string here = __FILE__;
  const std::string samples = here.substr(0, here.rfind("tests/e2e/")) + "recordings/";
  EXPECT_EQ(strokesServed({"--replay", samples + "pm5-100m.rec", "--speed", "4"}, 1).size(), 1u);
  // Both monitors row: a client of the second one has strokes too.
  EXPECT_EQ(strokesServed({"--replay", samples + "two-pm5.rec", "--speed", "4"}, 1, 1).size(), 1u);
}

TEST_F(RecordReplayProgram, ARecordingThatCannotBeMadeOrReadStopsTheStart) {
  writeFile(temporary / "bad.rec",
            "kelvane-recording 1\nprogram Kelvane 0.5\nbackend USB\nstarted now\n0 init 0\n");
  writeFile(temporary / "other.rec", "kelvane-recording 7\n");
  // A one-monitor recording whose discover answer finds 65535 units: the replay once set
  // them all up on every pass, a core busy for the whole run and thousands of errors.
  writeFile(temporary / "crafted.rec",
            "kelvane-recording 1\nprogram Kelvane 0.5\nbackend USB\nmonitor 0 \"PM5\" -\n"
            "started now\n0 init -> 0\n1 discover 0 \"Concept2 Performance Monitor 5 (PM5)\" "
            "-> 0 65535\n2 command 0 1A 01 BF -> 0 0\n");
  const std::string good = temporary / "good.rec";
  const std::string goodText =
      "kelvane-recording 1\nprogram Kelvane 0.5\nbackend USB\nstarted now\n0 init -> 0\n";
  writeFile(good, goodText);
  ASSERT_EQ(::link(good.c_str(), (temporary / "same.rec").c_str()), 0);
  ASSERT_EQ(::symlink(good.c_str(), (temporary / "link.rec").c_str()), 0);
  ASSERT_EQ(::mkfifo((temporary / "pipe.rec").c_str(), 0600), 0);
  const std::string notRegular =
      ": is not a regular file (a device, a pipe or a socket), so "
      "not a recording\n";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--record", temporary / "no-folder/x.rec"},
       "kelvane: cannot record to " + temporary / "no-folder/x.rec" +
           ": No such file or directory\n"},
      {{"--replay", temporary / "missing.rec"},
       "kelvane: the recording " + temporary / "missing.rec" + ": No such file or directory\n"},
      {{"--replay", temporary / "bad.rec"},
       "kelvane: the recording " + temporary / "bad.rec" +
           ", line 5: expected \"->\" before the results, found \"0\"\n"},
      {{"--replay", temporary / "crafted.rec"},
       "kelvane: the recording " + temporary / "crafted.rec" +
           ", line 7: the discover answer finds 65535 units, but the recording knows 1 (its "
           "header's monitors and the units it sends commands to)\n"},
      {{"--replay", temporary / "other.rec"},
       "kelvane: the recording " + temporary / "other.rec" +
           ", line 1: the recording format version 7 is not known; expected version 1\n"},
      // Never read: a device that never ends, a pipe without a writer, a folder.
      {{"--replay", "/dev/zero"}, "kelvane: the recording /dev/zero" + notRegular},
      {{"--replay", temporary / "pipe.rec"},
       "kelvane: the recording " + temporary / "pipe.rec" + notRegular},
      {{"--replay", temporary.path()},
       "kelvane: the recording " + temporary.path() + ": is a folder, not a recording\n"},
      // Never written: the file a link points to, the recording being replayed.
      {{"--simulate", "--record", temporary / "link.rec"},
       "kelvane: cannot record to " + temporary / "link.rec" +
           ": it is a symbolic link, which is not followed\n"},
      {{"--replay", good, "--record", good},
       "kelvane: cannot record to " + good + ": it is the recording being replayed (" + good +
           ")\n"},
      {{"--replay", good, "--record", temporary / "same.rec"},
       "kelvane: cannot record to " + temporary / "same.rec" +
           ": it is the recording being replayed (" + good + ")\n"},
  };
  for (const auto& c : cases) {
    auto program = start(c.arguments);
    // A file given on the command line that cannot be used is bad usage.
    EXPECT_EQ(program->waitForExit(), std::optional<int>(2)) << c.message;
    EXPECT_EQ(program->standardError(), c.message);
    EXPECT_FALSE(contains(log(), "Starting pm 3 server")) << log();
  }
  EXPECT_EQ(readFile(good), std::optional<std::string>(goodText));
}

TEST_F(RecordReplayProgram, ReplayOptionsOutOfPlaceAreBadUsage) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--speed", "2"}, "--speed goes with --replay FILE"},
      {{"--loop"}, "--loop goes with --replay FILE"},
      {{"--replay", "x.rec", "--speed", "0"}, "--speed needs a number above 0"},
      {{"--replay", "x.rec", "--speed", "fast"}, "--speed needs a number above 0"},
      {{"--replay", "x.rec", "--simulate", "units=2"},
       "--replay and --simulate cannot be used together"},
      {{"--record"}, "option --record needs a value"},
  };
  for (const auto& c : cases) {
    auto program = start(c.arguments);
    EXPECT_EQ(program->waitForExit(), std::optional<int>(2)) << c.message;
    EXPECT_TRUE(contains(program->standardError(), "kelvane: " + c.message))
        << program->standardError();
  }
}

}  // namespace
}  // namespace kelvane::test
