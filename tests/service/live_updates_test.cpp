// "LiveForceUpdate", "newStrokePhase" and "StrokeDataUpdate" as clients on loopback receive
// them: who gets which, and the exact text of their bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pass_server.h"
#include "tests/support/test_server.h"

namespace kelvane::test {
namespace {

using Velmor::WebSocketHandler;
using Strings = std::vector<std::string>;

std::string setOptions(const std::string& data) {
  return "{\"messageType\":\"setOptions\",\"data\":" + data + "}";
}

// Clients started on device 0 of two units, then left to the test, which calls the handler's
// report operations as the data thread would.
class LiveUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = server.connectClient();
    liveOnly = server.connectClient();
    ASSERT_TRUE(defaults.client && liveOnly.client);
    server.startOnDeviceZero(2);
    ASSERT_EQ(typesOf(receivedSoFar(*defaults.client)), (Strings{"Started", "TrainingDataUpdate"}));
    ASSERT_EQ(typesOf(receivedSoFar(*liveOnly.client)), (Strings{"Started", "TrainingDataUpdate"}));
    // liveOnly: live force points, no phases, no curve in the stroke values. Its changed
    // options start it again.
    liveOnly.client->sendText(setOptions("{\"liveForceGraph\":true}"));
    ASSERT_TRUE(receivedSoFar(*liveOnly.client).empty());
    scriptQuietPoll(server.sdk);
    server.pass();
    ASSERT_EQ(typesOf(receivedSoFar(*liveOnly.client)), (Strings{"Started", "TrainingDataUpdate"}));
    ASSERT_TRUE(receivedSoFar(*defaults.client).empty());
    unit0.unit = 0;
  }

  void report(const std::function<void(WebSocketHandler&)>& action) { server.asDataThread(action); }

  PassServer server;
  PassServer::Client defaults;
  PassServer::Client liveOnly;
  Velmor::DataMonitor unit0;
};

StrokeData sampleStroke() {
  StrokeData s;
  s.workDistance = 123.5;
  s.workTime = 0.25;
  s.splitMinutes = 0;
  s.splitSeconds = 0.5;
  s.power = 250;
  s.strokesPerMinuteAverage = 24.25;
  s.strokesPerMinute = 26;
  s.distance = 124;
  s.time = 1;
  s.dragFactor = 120;
  s.caloriesTotal = 17;
  s.caloriesPerHour = 900;
  s.forceCurveCount = 3;
  s.forceCurve[0] = 7;
  s.forceCurve[1] = 70;
  s.forceCurve[2] = 700;
  return s;
}

TEST_F(LiveUpdates, LiveForceCarriesOnlyTheNewPointsToClientsThatAskedForThem) {
  std::uint16_t points[8] = {1, 2, 3, 4, 5, 10, 25, 40};
  report([&](WebSocketHandler& h) {
    h.onLiveForce(&unit0, points, 5, 8);
    h.onLiveForce(&unit0, points, 8, 8);  // no new point: nothing at all
  });
  EXPECT_EQ(receivedSoFar(*liveOnly.client),
            Strings{"{\"data\":{\"forceCurve\":[10,25,40],\"forceCurveCount\":3},"
                    "\"messageType\":\"LiveForceUpdate\"}\n"});
  EXPECT_TRUE(receivedSoFar(*defaults.client).empty());
}

TEST_F(LiveUpdates, PhaseChangeGoesToClientsWithStrokePhaseEvents) {
  report([&](WebSocketHandler& h) {
    h.onStrokePhase(&unit0, StrokePhase::Catch, 0);
    h.onStrokePhase(&unit0, StrokePhase::Drive, 1325);
  });
  EXPECT_EQ(receivedSoFar(*defaults.client),
            (Strings{"{\"data\":{\"duration\":0,\"strokePhase\":\"Catch\"},"
                     "\"messageType\":\"newStrokePhase\"}\n",
                     "{\"data\":{\"duration\":1325,\"strokePhase\":\"Drive\"},"
                     "\"messageType\":\"newStrokePhase\"}\n"}));
  EXPECT_TRUE(receivedSoFar(*liveOnly.client).empty());
}

TEST_F(LiveUpdates, StrokeValuesInTheirNumberFormsWithAndWithoutTheCurve) {
  StrokeData stroke = sampleStroke();
  report([&](WebSocketHandler& h) { h.onStrokeData(&unit0, &stroke); });
  EXPECT_EQ(receivedSoFar(*defaults.client),
            Strings{"{\"data\":{\"caloriesPerHour\":900,\"caloriesTotal\":17,\"distance\":124,"
                    "\"dragFactor\":120,\"forceCurve\":[7,70,700],\"forceCurveCount\":3,"
                    "\"power\":250,\"splitTime\":500.0,\"strokesPerMinute\":26,"
                    "\"strokesPerMinuteAverage\":24.30,\"time\":1000.0,\"workDistance\":123.50,"
                    "\"workTime\":250.0},\"messageType\":\"StrokeDataUpdate\"}\n"});
  // Without the force graph: exactly the eleven other members.
  EXPECT_EQ(receivedSoFar(*liveOnly.client),
            Strings{"{\"data\":{\"caloriesPerHour\":900,\"caloriesTotal\":17,\"distance\":124,"
                    "\"dragFactor\":120,\"power\":250,\"splitTime\":500.0,"
                    "\"strokesPerMinute\":26,\"strokesPerMinuteAverage\":24.30,\"time\":1000.0,"
                    "\"workDistance\":123.50,\"workTime\":250.0},"
                    "\"messageType\":\"StrokeDataUpdate\"}\n"});

  stroke.strokesPerMinuteAverage = 23.44;
  stroke.forceCurveCount = 0;
  report([&](WebSocketHandler& h) { h.onStrokeData(&unit0, &stroke); });
  const Strings next = receivedSoFar(*defaults.client);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0].find("\"strokesPerMinuteAverage\":23.40,"), std::string::npos) << next[0];
  EXPECT_NE(next[0].find("\"forceCurve\":[],\"forceCurveCount\":0,"), std::string::npos) << next[0];
}

TEST_F(LiveUpdates, OtherDevicesAndWaitingClientsReceiveNothing) {
  PassServer::Client waiting = server.connectClient();
  ASSERT_TRUE(waiting.client);
  Velmor::DataMonitor unit1;
  unit1.unit = 1;
  StrokeData stroke = sampleStroke();
  std::uint16_t points[3] = {10, 25, 40};
  const auto reportAll = [&](Velmor::DataMonitor& monitor) {
    report([&](WebSocketHandler& h) {
      h.onLiveForce(&monitor, points, 0, 3);
      h.onStrokePhase(&monitor, StrokePhase::Drive, 0);
      h.onStrokeData(&monitor, &stroke);
    });
  };
  reportAll(unit1);
  EXPECT_TRUE(receivedSoFar(*defaults.client).empty());
  EXPECT_TRUE(receivedSoFar(*liveOnly.client).empty());
  reportAll(unit0);
  EXPECT_TRUE(receivedSoFar(*waiting.client).empty());
  EXPECT_EQ(typesOf(receivedSoFar(*defaults.client)),
            (Strings{"newStrokePhase", "StrokeDataUpdate"}));
}

TEST_F(LiveUpdates, AStrokeSampledByTheMonitorReachesEachClientAsItAsked) {
  // A drive whose curve arrives in two passes, then the entry into recovery.
  server.sdk.expect(kStrokeStateCommand, strokeStateReply(2));
  server.sdk.expect(kForcePlotCommand, forcePlotReply({1, 2, 3, 4, 5}));
  server.pass();
  server.sdk.expect(kStrokeStateCommand, strokeStateReply(2));
  server.sdk.expect(kForcePlotCommand, forcePlotReply({10, 25, 40}));
  server.pass();
  server.sdk.expect(kStrokeStateCommand, strokeStateReply(4));
  server.sdk.expect(kForcePlotCommand, forcePlotReply({}));
  expectStrokeEnd(server.sdk, strokeValuesReply(StrokeValues{}));
  server.pass();
  EXPECT_EQ(server.sdk.remainingExchanges(), 0u);

  const Strings forDefaults = receivedSoFar(*defaults.client);
  EXPECT_EQ(typesOf(forDefaults),
            (Strings{"newStrokePhase", "StrokeDataUpdate", "newStrokePhase"}));
  ASSERT_EQ(forDefaults.size(), 3u);
  const Json::Value stroke = parseMessage(forDefaults[1])["data"];
  EXPECT_EQ(stroke["forceCurveCount"].asInt(), 8);
  EXPECT_EQ(stroke["forceCurve"].size(), 8u);
  EXPECT_EQ(parseMessage(forDefaults[2])["data"]["strokePhase"].asString(), "Recovery");

  const Strings forLive = receivedSoFar(*liveOnly.client);
  ASSERT_EQ(typesOf(forLive), (Strings{"LiveForceUpdate", "LiveForceUpdate", "StrokeDataUpdate"}));
  EXPECT_EQ(forLive[1],
            "{\"data\":{\"forceCurve\":[10,25,40],\"forceCurveCount\":3},"
            "\"messageType\":\"LiveForceUpdate\"}\n");
  EXPECT_FALSE(parseMessage(forLive[2])["data"].isMember("forceCurve"));
}

TEST_F(LiveUpdates, ClientsWithDifferentOptionsReceiveByteIdenticalTextsForWhatTheyShare) {
  // everything: every option on; it shares phases and curves with defaults and live points
  // with liveOnly.
  PassServer::Client everything = server.connectClient();
  ASSERT_TRUE(everything.client);
  everything.client->sendText(
      setOptions("{\"forceGraph\":true,\"liveForceGraph\":true,\"strokePhaseEvents\":true}"));
  ASSERT_TRUE(waitUntil([&] { return server.record(everything.handle).liveForceGraph; }));
  scriptQuietPoll(server.sdk);
  server.pass();
  ASSERT_EQ(typesOf(receivedSoFar(*everything.client)), (Strings{"Started", "TrainingDataUpdate"}));

  server.sdk.expect(kStrokeStateCommand, strokeStateReply(2));
  server.sdk.expect(kForcePlotCommand, forcePlotReply({1, 2, 3, 4, 5}));
  server.pass();
  server.sdk.expect(kStrokeStateCommand, strokeStateReply(4));
  server.sdk.expect(kForcePlotCommand, forcePlotReply({}));
  expectStrokeEnd(server.sdk, strokeValuesReply(StrokeValues{}));
  server.pass();

  const Strings forEverything = receivedSoFar(*everything.client);
  const Strings forDefaults = receivedSoFar(*defaults.client);
  const Strings forLive = receivedSoFar(*liveOnly.client);
  ASSERT_EQ(typesOf(forEverything),
            (Strings{"LiveForceUpdate", "newStrokePhase", "StrokeDataUpdate", "newStrokePhase"}));
  ASSERT_EQ(typesOf(forDefaults),
            (Strings{"newStrokePhase", "StrokeDataUpdate", "newStrokePhase"}));
  ASSERT_EQ(typesOf(forLive), (Strings{"LiveForceUpdate", "StrokeDataUpdate"}));
  EXPECT_EQ(forEverything[0], forLive[0]);
  EXPECT_EQ(forEverything[1], forDefaults[0]);
  EXPECT_EQ(forEverything[2], forDefaults[1]);
  EXPECT_EQ(forEverything[3], forDefaults[2]);
  EXPECT_NE(forEverything[2], forLive[1]);  // the curve is only for those who asked for it
}

}  // namespace
}  // namespace kelvane::test
