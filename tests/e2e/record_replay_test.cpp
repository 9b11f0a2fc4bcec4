// End to end: a session on the simulated ergometer recorded at the SDK seam, then served again
// from the recording, each time to a real WebSocket client through the whole server. On a
// moved clock that stands still until the client has its "Started" (so that the workout
// starts with the client there, whatever the machine's pace) and then moves 80 ms a pass.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "base/clock.h"
#include "base/thread.h"
#include "sdk/record/recording_backend.h"
#include "sdk/record/replay_backend.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/simulated_ergometer.h"
#include "server/server_controller.h"
#include "tests/support/client_messages.h"
#include "tests/support/free_port.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

using Messages = std::vector<Message>;

// The server over a given backend on a ManualClock that stands until release().
class GatedServer {
 public:
  GatedServer(ManualClock& clock, SdkBackend& backend)
      : installedSdk_(&backend), port_(freeLoopbackPort()) {
    controller_.setIdentity("WIN", "0.5");
    controller_.setSummarySecret("e2e:Secret-of+thirty/chars_ok!");
    std::atomic<bool>* moving = &moving_;
    controller_.webSocketHandler().dataLoop().setPauseBetweenPasses(
        [&clock, moving](std::chrono::milliseconds p) {
          if (moving->load()) clock.advanceMs(static_cast<long>(p.count()));
          sleepFor(std::chrono::milliseconds(2));
        });
    controller_.setPort(port_);
    controller_.start();
    EXPECT_TRUE(waitUntilAccepting("127.0.0.1", port_));
  }

  void release() { moving_ = true; }

  std::unique_ptr<WsTestClient> connect() {
    auto client = std::make_unique<WsTestClient>();
    EXPECT_TRUE(client->connect("127.0.0.1", port_));
    return client;
  }

 private:
  std::atomic<bool> moving_{false};  // written by the test thread, read by the data thread
  ScopedSdkBackend installedSdk_;
  std::uint16_t port_;
  ServerController controller_;  // last: stopped before the backend goes
};

bool endsWithSummary(const Messages& m, std::size_t summaries = 1) {
  std::size_t found = 0;
  for (const Message& message : m) {
    if (message.type == "TrainingDataUpdate" && message.data.isMember("hash")) ++found;
  }
  return found >= summaries && m.back().type == "TrainingDataUpdate" &&
         m.back().data.isMember("hash");
}

// The workout has ended with its summary and the monitor waits for the next one.
bool restsAfterSummary(const Messages& m) {
  bool summary = false;
  for (const Message& message : m) {
    if (message.type != "TrainingDataUpdate") continue;
    if (message.data.isMember("hash")) summary = true;
    if (summary && message.data["workoutState"].asInt() == 0) return true;
  }
  return false;
}

// What a session gave a client once started: each stroke's values with its curve and the
// phases, in order, and the end values of each finished workout.
struct Session {
  std::vector<std::string> strokes;
  std::vector<std::string> phases;
  std::vector<std::string> endValues;
  std::vector<std::string> errors;
  long long millisecondsToFirstSummary = -1;  // from the release, on the moved clock
};

Session sessionOf(const Messages& messages, const TimePoint& released) {
  Session session;
  for (const Message& m : messages) {
    if (m.type == "StrokeDataUpdate") session.strokes.push_back(m.data.toStyledString());
    if (m.type == "newStrokePhase") session.phases.push_back(m.data["strokePhase"].asString());
    if (m.type == "Error") session.errors.push_back(m.data["text"].asString());
    if (m.type == "TrainingDataUpdate" && m.data.isMember("hash")) {
      session.endValues.push_back(m.data["endDistance"].asString() + " m " +
                                  m.data["endDuration"].asString() + " s");
      if (session.millisecondsToFirstSummary < 0) {
        const std::string stamp = m.data["timeStamp"].asString();
        const TimePoint at =
            boost::posix_time::from_iso_extended_string(stamp.substr(0, stamp.size() - 1));
        session.millisecondsToFirstSummary = (at - released).total_milliseconds();
      }
    }
  }
  return session;
}

// Serves backend to one client until done; the clock moves once the client has "Started".
Messages serve(ManualClock& clock, SdkBackend& backend,
               const std::function<bool(const Messages&)>& done) {
  GatedServer server(clock, backend);
  auto client = server.connect();
  Messages started = readUntil(*client, [](const Messages& m) { return m.size() >= 2; });
  EXPECT_EQ(started.at(0).type, "Started");
  server.release();
  return readUntil(*client, done);
}

std::string temporaryPath(const std::string& name) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder ? folder : "/tmp") + "/kelvane-e2e-" + std::to_string(::getpid()) +
         "-" + name;
}

std::string contentsOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// One recording of a 100 m workout for every test here: made once, on first use.
class RecordReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    path_ = temporaryPath("100m.rec");
    ManualClock clock;
    ScopedClock installed(&clock);
    sim::Scenario scenario;
    scenario.startSeconds = 1;
    scenario.restSeconds = 2;
    scenario.workout.kind = sim::WorkoutKind::FixedDistance;
    scenario.workout.metres = 100;
    sim::SimulatedErgometer ergometer(scenario);
    record::RecordingHeader header;
    header.program = "Kelvane 0.5";
    header.backend = "simulated ergometer";
    header.scenario = "workout=100m,start=1,rest=2";
    header.monitors = {{0, "PM5", ""}};
    std::string error;
    auto recorder = record::startRecording(ergometer, path_, header, &error);
    ASSERT_TRUE(recorder) << error;
    const TimePoint released = clock.now();
    recorded_ = new Session(sessionOf(serve(clock, *recorder, restsAfterSummary), released));
  }
  static void TearDownTestSuite() {
    std::remove(path_.c_str());
    delete recorded_;
  }

  static record::Recording load(const std::string& text) {
    record::Recording recording;
    std::string error;
    EXPECT_TRUE(record::parseRecording(text, &recording, &error)) << error;
    return recording;
  }

  static Session replay(const record::Recording& recording, record::ReplayOptions options,
                        const std::function<bool(const Messages&)>& done) {
    ManualClock clock;
    ScopedClock installed(&clock);
    record::ReplayBackend backend(recording, options, [](const std::string&) {});
    backend.setSleeper([&clock](std::chrono::microseconds wait) {
      clock.advance(boost::posix_time::microseconds(wait.count()));
    });
    const TimePoint released = clock.now();
    return sessionOf(serve(clock, backend, done), released);
  }

  static std::string path_;
  static Session* recorded_;
};

std::string RecordReplay::path_;
Session* RecordReplay::recorded_ = nullptr;

TEST_F(RecordReplay, AReplayGivesTheClientTheSameStrokesCurvesAndEndValues) {
  ASSERT_GE(recorded_->strokes.size(), 5u);
  ASSERT_EQ(recorded_->endValues.size(), 1u);
  EXPECT_TRUE(recorded_->errors.empty());

  const Session replayed = replay(load(contentsOf(path_)), {}, restsAfterSummary);
  EXPECT_EQ(replayed.strokes, recorded_->strokes);
  EXPECT_EQ(replayed.phases, recorded_->phases);
  EXPECT_EQ(replayed.endValues, recorded_->endValues);
  EXPECT_EQ(replayed.millisecondsToFirstSummary, recorded_->millisecondsToFirstSummary);
  EXPECT_TRUE(replayed.errors.empty());
}

TEST_F(RecordReplay, AtSpeedTwoTheWorkoutTakesHalfTheTime) {
  record::ReplayOptions options;
  options.speed = 2;
  const Session replayed = replay(load(contentsOf(path_)), options,
                                  [](const Messages& m) { return endsWithSummary(m); });
  EXPECT_EQ(replayed.endValues, recorded_->endValues);
  // Within the 200 ms between two readings of the workout values, and a pass.
  EXPECT_NEAR(static_cast<double>(replayed.millisecondsToFirstSummary),
              recorded_->millisecondsToFirstSummary / 2.0, 280.0);
}

TEST_F(RecordReplay, ALoopStartsTheWorkoutAgain) {
  record::ReplayOptions options;
  options.loop = true;
  const Session replayed = replay(load(contentsOf(path_)), options,
                                  [](const Messages& m) { return endsWithSummary(m, 2); });
  ASSERT_EQ(replayed.endValues.size(), 2u);
  EXPECT_EQ(replayed.endValues[1], recorded_->endValues[0]);
  // The second round rows the same strokes again.
  ASSERT_GE(replayed.strokes.size(), 2 * recorded_->strokes.size() - 1);
  EXPECT_EQ(replayed.strokes.back(), recorded_->strokes.back());
  EXPECT_TRUE(replayed.errors.empty());
}

TEST_F(RecordReplay, ACutRecordingPlaysUpToTheCutThenTheMonitorIsUnplugged) {
  const std::string text = contentsOf(path_);
  // Cut in the middle of a line about half way through.
  const std::string cut = text.substr(0, text.find(" -> ", text.size() / 2) + 2);
  const record::Recording recording = load(cut);
  EXPECT_FALSE(recording.truncationNote.empty());
  const Session replayed = replay(
      recording, {}, [](const Messages& m) { return !m.empty() && m.back().type == "Error"; });
  ASSERT_GE(replayed.strokes.size(), 2u);
  ASSERT_LT(replayed.strokes.size(), recorded_->strokes.size());
  // The last stroke before the cut may have been cut itself.
  for (std::size_t i = 0; i + 1 < replayed.strokes.size(); ++i) {
    EXPECT_EQ(replayed.strokes[i], recorded_->strokes[i]) << "stroke " << i;
  }
  EXPECT_TRUE(replayed.endValues.empty());
  ASSERT_EQ(replayed.errors.size(), 1u);
  EXPECT_NE(replayed.errors[0].find("The recording has ended: the monitor is unplugged"),
            std::string::npos)
      << replayed.errors[0];
}

}  // namespace
}  // namespace kelvane::test
