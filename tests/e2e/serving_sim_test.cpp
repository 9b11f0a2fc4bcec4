// End to end: the server as the program runs it, over the simulated ergometer, with real
// WebSocket clients on loopback.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "service/wire/sha256.h"
#include "tests/support/client_messages.h"
#include "tests/support/sim_server.h"

namespace kelvane::test {
namespace {

using std::chrono::seconds;

std::vector<std::uint16_t> pointsOf(const Json::Value& data) {
  std::vector<std::uint16_t> points;
  for (const Json::Value& p : data["forceCurve"])
    points.push_back(static_cast<std::uint16_t>(p.asUInt()));
  EXPECT_EQ(points.size(), data["forceCurveCount"].asUInt());
  return points;
}

sim::Scenario quickStart() {
  sim::Scenario scenario;
  scenario.startSeconds = 0.5;
  return scenario;
}

TEST(EndToEnd, SilentClientReceivesStartedSummaryPhasesInOrderAndEveryStroke) {
  SimServer server(quickStart(), SimClock::Moved);
  auto client = server.connect();
  const std::vector<Message> got = readUntil(
      *client, [](const std::vector<Message>& m) { return countOf(m, "StrokeDataUpdate") >= 3; });
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].type, "Started");
  EXPECT_EQ(got[0].data["nrOfDevices"].asInt(), 1);
  EXPECT_EQ(got[0].data["platform"].asString(), "WIN");
  EXPECT_EQ(got[0].data["version"].asString(), "0.5");
  EXPECT_EQ(got[1].type, "TrainingDataUpdate");
  EXPECT_EQ(countOf(got, "Error"), 0u);
  EXPECT_EQ(countOf(got, "LiveForceUpdate"), 0u);  // not asked for

  std::vector<std::string> phases;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].type == "newStrokePhase") phases.push_back(got[i].data["strokePhase"].asString());
    if (got[i].type != "StrokeDataUpdate") continue;
    EXPECT_GT(got[i].data["forceCurveCount"].asUInt(), 0u);
    EXPECT_EQ(pointsOf(got[i].data).size(), got[i].data["forceCurveCount"].asUInt());
    // A stroke is reported at the entry into its recovery, just before that phase.
    if (i + 1 < got.size()) {
      EXPECT_EQ(got[i + 1].type, "newStrokePhase");
      EXPECT_EQ(got[i + 1].data["strokePhase"].asString(), "Recovery");
    }
  }
  const auto firstCatch = std::find(phases.begin(), phases.end(), "Catch");
  ASSERT_NE(firstCatch, phases.end());
  const std::vector<std::string> cycle = {"Catch", "Drive", "Dwell", "Recovery"};
  for (auto p = firstCatch; p != phases.end(); ++p) {
    EXPECT_EQ(*p, cycle[static_cast<std::size_t>(p - firstCatch) % 4])
        << "phase " << (p - firstCatch) << " after the first catch";
  }
}

TEST(EndToEnd, LiveForcePointsOfEachStrokeArriveBeforeItsValues) {
  SimServer server(quickStart(), SimClock::Moved);
  auto client = server.connect();
  readUntil(*client, [](const std::vector<Message>& m) { return m.size() >= 2; });
  client->sendText(
      "{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":0,\"forceGraph\":true,"
      "\"liveForceGraph\":true,\"strokePhaseEvents\":true}}");
  // The changed options start the client again; four strokes after that.
  const std::vector<Message> got = readUntil(*client, [](const std::vector<Message>& m) {
    const auto started =
        std::find_if(m.begin(), m.end(), [](const Message& x) { return x.type == "Started"; });
    return started != m.end() &&
           countOf(m, "StrokeDataUpdate", static_cast<std::size_t>(started - m.begin())) >= 4;
  });
  const auto started =
      std::find_if(got.begin(), got.end(), [](const Message& x) { return x.type == "Started"; });
  ASSERT_NE(started, got.end());

  std::vector<std::uint16_t> live;  // every live point since "Started", in order
  std::size_t liveSinceStroke = 0;
  int strokes = 0;
  for (auto m = started; m != got.end(); ++m) {
    if (m->type == "LiveForceUpdate") {
      const std::vector<std::uint16_t> points = pointsOf(m->data);
      EXPECT_FALSE(points.empty());
      live.insert(live.end(), points.begin(), points.end());
      ++liveSinceStroke;
    }
    if (m->type != "StrokeDataUpdate") continue;
    // The first stroke may have begun before the client was started again.
    if (strokes++ > 0) {
      EXPECT_GT(liveSinceStroke, 0u) << "stroke " << strokes;
      const std::vector<std::uint16_t> curve = pointsOf(m->data);
      ASSERT_FALSE(curve.empty());
      EXPECT_NE(std::search(live.begin(), live.end(), curve.begin(), curve.end()), live.end())
          << "the curve of stroke " << strokes << " was not sent live before it";
    }
    liveSinceStroke = 0;
  }
}

TEST(EndToEnd, FixedDistanceWorkoutEndsWithASummaryWhoseHashVerifies) {
  sim::Scenario scenario = quickStart();
  scenario.workout.kind = sim::WorkoutKind::FixedDistance;
  scenario.workout.metres = 100;
  SimServer server(scenario, SimClock::Moved);
  auto client = server.connect();
  readUntil(*client, [](const std::vector<Message>& m) { return m.size() >= 2; });
  // Only the session text changes, so the client keeps running.
  client->sendText(
      "{\"messageType\":\"setOptions\",\"data\":{\"forceGraph\":true,\"strokePhaseEvents\":true,"
      "\"serverSessionId\":\"e2e-7\"}}");
  const std::vector<Message> got = readUntil(*client, [](const std::vector<Message>& m) {
    return !m.empty() && m.back().type == "TrainingDataUpdate" && m.back().data.isMember("hash");
  });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(countOf(got, "Started"), 0u);
  const Json::Value& summary = got.back().data;
  EXPECT_EQ(summary["workoutType"].asInt(), 3);
  EXPECT_GE(summary["endDistance"].asUInt(), 100u);
  EXPECT_LT(summary["endDistance"].asUInt(), 120u);
  EXPECT_GT(summary["endDuration"].asUInt(), 0u);
  const std::string hashed = kE2eSecret + std::to_string(summary["endDistance"].asUInt()) +
                             std::to_string(summary["endDuration"].asUInt()) + "e2e-7" +
                             summary["timeStamp"].asString() + kE2eSecret;
  EXPECT_EQ(summary["hash"].asString(), sha256Hex(hashed));
}

TEST(EndToEnd, OnTheRealClockAClientReceivesStrokesWithTheirCurve) {
  sim::Scenario scenario;
  scenario.startSeconds = 0.3;
  scenario.strokesPerMinute = 30;
  SimServer server(scenario, SimClock::Real);
  auto client = server.connect();
  const std::vector<Message> got = readUntil(
      *client, [](const std::vector<Message>& m) { return countOf(m, "StrokeDataUpdate") >= 1; });
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].type, "Started");
  EXPECT_EQ(got[1].type, "TrainingDataUpdate");
  EXPECT_GT(got.back().data["forceCurveCount"].asUInt(), 0u);
}

}  // namespace
}  // namespace kelvane::test
