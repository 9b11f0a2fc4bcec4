// End to end: the heart rate and the stroke statistics, from the simulated ergometer's rower
// through the monitor layer to a page that asked for them with setOptions strokeStatistics,
// and never to a page that did not. Real server and WebSocket clients on loopback.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/client_messages.h"
#include "tests/support/sim_server.h"

namespace kelvane::test {
namespace {

constexpr double kNewtonsPerPoundForce = 4.4482216152605;

std::string optionsText(bool strokeStatistics) {
  return std::string(
             "{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":0,"
             "\"forceGraph\":true,\"strokePhaseEvents\":true") +
         (strokeStatistics ? ",\"strokeStatistics\":true" : "") + "}}";
}

// The messages after the options were sent, from the "Started" they bring where they change
// anything, until strokes strokes (and the statistics after the last one).
std::vector<Message> afterOptions(WsTestClient& client, bool strokeStatistics, int strokes) {
  readUntil(client, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; });
  client.sendText(optionsText(strokeStatistics));
  const auto fromStart = [&](const std::vector<Message>& m) {
    const auto started =
        std::find_if(m.begin(), m.end(), [](const Message& x) { return x.type == "Started"; });
    return std::vector<Message>(started == m.end() || !strokeStatistics ? m.begin() : started,
                                m.end());
  };
  return fromStart(readUntil(client, [&](const std::vector<Message>& m) {
    const std::vector<Message> counted = fromStart(m);
    return (!strokeStatistics || countOf(m, "Started") >= 1) &&
           countOf(counted, "StrokeDataUpdate") >= static_cast<std::size_t>(strokes) &&
           (!strokeStatistics || counted.back().type != "StrokeDataUpdate");
  }));
}

sim::Scenario quickStart(bool strap) {
  sim::Scenario scenario;
  scenario.startSeconds = 0.5;
  scenario.heartRateStrap = strap;
  return scenario;
}

TEST(StrokeStatisticsEndToEnd, EachStrokeOfAPageThatAskedIsFollowedByItsStatistics) {
  SimServer server(quickStart(true), SimClock::Moved);
  auto asking = server.connect();
  auto silent = server.connect();
  const std::vector<Message> got = afterOptions(*asking, true, 4);
  const std::vector<Message> plain = afterOptions(*silent, false, 4);

  int strokes = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].type == "StrokeStatisticsUpdate") {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(got[i - 1].type, "StrokeDataUpdate") << "statistics without their stroke";
    }
    if (got[i].type != "StrokeDataUpdate") continue;
    ++strokes;
    ASSERT_LT(i + 1, got.size());
    ASSERT_EQ(got[i + 1].type, "StrokeStatisticsUpdate");
    const Json::Value& stats = got[i + 1].data;
    SCOPED_TRACE(stats.toStyledString());
    // The rower's heart rises from rest with the effort.
    EXPECT_GE(stats["heartRate"].asInt(), 60);
    EXPECT_LE(stats["heartRate"].asInt(), 200);
    EXPECT_TRUE(stats["heartRate"].isIntegral());
    EXPECT_NEAR(stats["driveLength"].asDouble(), 1.45, 0.06);
    EXPECT_GT(stats["driveTime"].asInt(), 200);
    EXPECT_GT(stats["work"].asDouble(), 0);
    EXPECT_GT(stats["peakForce"].asDouble(), stats["averageForce"].asDouble());
    // The peak agrees with the curve the page received (its points are pounds-force). Not
    // for the first stroke: a monitor first polled in a catch (a slow start) drains the drive
    // before it too, whose points the monitor still held.
    std::uint32_t highest = 0;
    for (const Json::Value& p : got[i].data["forceCurve"]) highest = std::max(highest, p.asUInt());
    if (strokes > 1) {
      EXPECT_NEAR(stats["peakForce"].asDouble(), highest * kNewtonsPerPoundForce, 0.06)
          << "stroke " << strokes << " of " << got[i].data["forceCurveCount"].asUInt() << " points";
    }
    EXPECT_GE(stats["peakPosition"].asDouble(), 0.2);
    EXPECT_LE(stats["peakPosition"].asDouble(), 0.8);
  }
  EXPECT_GE(strokes, 4);

  // The page that did not ask gets none, and the same stroke messages.
  EXPECT_EQ(countOf(plain, "StrokeStatisticsUpdate"), 0u);
  std::vector<std::string> askingStrokes, plainStrokes;
  for (const Message& m : got)
    if (m.type == "StrokeDataUpdate") askingStrokes.push_back(m.data.toStyledString());
  for (const Message& m : plain)
    if (m.type == "StrokeDataUpdate") plainStrokes.push_back(m.data.toStyledString());
  EXPECT_TRUE(std::any_of(plainStrokes.begin(), plainStrokes.end(), [&](const std::string& s) {
    return std::find(askingStrokes.begin(), askingStrokes.end(), s) != askingStrokes.end();
  }));
}

TEST(StrokeStatisticsEndToEnd, AUnitWithoutAStrapGivesStatisticsWithoutAHeartRate) {
  SimServer server(quickStart(false), SimClock::Moved);
  auto client = server.connect();
  const std::vector<Message> got = afterOptions(*client, true, 2);
  int statistics = 0;
  for (const Message& m : got) {
    if (m.type != "StrokeStatisticsUpdate") continue;
    ++statistics;
    EXPECT_FALSE(m.data.isMember("heartRate")) << m.data.toStyledString();
    EXPECT_TRUE(m.data.isMember("driveLength"));
  }
  EXPECT_GE(statistics, 2);
}

}  // namespace
}  // namespace kelvane::test
