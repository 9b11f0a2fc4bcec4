// "TrainingDataUpdate" as clients on loopback receive it: its members with and without the
// end values, a hash a web site holding the secret can recompute, and one body per client.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "service/wire/sha256.h"
#include "tests/support/pass_server.h"

namespace kelvane::test {
namespace {

using Velmor::WebSocketHandler;
using Strings = std::vector<std::string>;

std::string setOptions(const std::string& data) {
  return "{\"messageType\":\"setOptions\",\"data\":" + data + "}";
}

// What a checking web site does: rebuild the hashed text from the members it received.
std::string expectedHash(const Json::Value& body, const std::string& sessionId) {
  return sha256Hex(kTestSecret + std::to_string(body["endDistance"].asUInt()) +
                   std::to_string(body["endDuration"].asUInt()) + sessionId +
                   body["timeStamp"].asString() + kTestSecret);
}

// A clock one microsecond further on at every reading.
class TickingClock : public Clock {
 public:
  TimePoint now() override { return testStartTime() + boost::posix_time::microseconds(ticks_++); }

 private:
  std::atomic<long> ticks_{0};
};

class SummaryOnTheWire : public ::testing::Test {
 protected:
  void SetUp() override {
    first = server.connectClient();
    second = server.connectClient();
    ASSERT_TRUE(first.client && second.client);
    server.startOnDeviceZero(1);
    ASSERT_EQ(typesOf(receivedSoFar(*first.client)), (Strings{"Started", "TrainingDataUpdate"}));
    ASSERT_EQ(typesOf(receivedSoFar(*second.client)), (Strings{"Started", "TrainingDataUpdate"}));
    unit0.unit = 0;
  }

  void report(TrainingData record) {
    server.asDataThread([&](WebSocketHandler& h) REQUIRES_SHARED(kelvane::stateLock) {
      h.onTrainingData(&unit0, &record);
    });
  }

  // Gives client a session text without changing its options (so it keeps running).
  void setSession(PassServer::Client& client, const std::string& session) {
    client.client->sendText(
        setOptions("{\"forceGraph\":true,\"strokePhaseEvents\":true,\"serverSessionId\":\"" +
                   session + "\"}"));
    ASSERT_TRUE(receivedSoFar(*client.client).empty());
  }

  PassServer server;
  PassServer::Client first;
  PassServer::Client second;
  Velmor::DataMonitor unit0;
};

TEST_F(SummaryOnTheWire, WithoutEndValuesTheBodyHasEightMembers) {
  server.clock.set(
      TimePoint(boost::gregorian::date(2017, 6, 1), boost::posix_time::time_duration(18, 4, 9)));
  TrainingData record;
  record.workoutType = 3;
  record.distance = 1234;
  record.duration = 65535;
  record.workoutState = 1;
  record.workoutIntervalCount = 4;
  record.intervalType = 2;
  record.restTime = 30;
  record.endDistance = 500.7;  // without an end duration there are no end values
  report(record);
  EXPECT_EQ(receivedSoFar(*first.client),
            Strings{"{\"data\":{\"distance\":1234,\"duration\":65535000,\"intervalType\":2,"
                    "\"restTime\":30000,\"timeStamp\":\"2017-06-01T18:04:09Z\","
                    "\"workoutIntervalCount\":4,\"workoutState\":1,\"workoutType\":3},"
                    "\"messageType\":\"TrainingDataUpdate\"}\n"});
}

TEST_F(SummaryOnTheWire, EndValuesComeWithAHashOverSecretValuesSessionAndTimeStamp) {
  setSession(first, "web-42");
  TrainingData record;
  record.workoutType = 3;
  record.workoutState = 12;
  record.endDistance = 70000.7;  // sent as its low 16 bits
  record.endDuration = 425.5;    // several minutes, in full milliseconds
  report(record);
  const Strings received = receivedSoFar(*first.client);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].find(kTestSecret), std::string::npos);
  const Json::Value body = parseMessage(received[0])["data"];
  EXPECT_EQ(
      body.getMemberNames(),
      (Strings{"distance", "duration", "endDistance", "endDuration", "hash", "intervalType",
               "restTime", "timeStamp", "workoutIntervalCount", "workoutState", "workoutType"}));
  EXPECT_EQ(body["endDistance"].asUInt(), 70000u - 65536u);
  EXPECT_EQ(body["endDuration"].asUInt(), 425500u);
  EXPECT_EQ(body["timeStamp"].asString(), "2017-06-01T18:04:09.046875Z");
  EXPECT_EQ(body["hash"].asString(), expectedHash(body, "web-42"));
  EXPECT_EQ(body["hash"].asString(),
            sha256Hex(kTestSecret + "4464425500web-422017-06-01T18:04:09.046875Z" + kTestSecret));

  // Without a session text the time stamp follows the duration's digits.
  const Json::Value other = parseMessage(receivedSoFar(*second.client).at(0))["data"];
  EXPECT_EQ(other["hash"].asString(), expectedHash(other, ""));
}

TEST_F(SummaryOnTheWire, TwoClientsGetBodiesThatDifferAtMostInTimeStampAndHash) {
  setSession(first, "one");
  setSession(second, "two");
  TickingClock ticking;
  ScopedClock installed(&ticking);
  TrainingData record;
  record.workoutType = 5;
  record.distance = 2000;
  record.duration = 480;
  record.workoutState = 12;
  record.endDistance = 2000;
  record.endDuration = 480.25;
  report(record);
  Json::Value a = parseMessage(receivedSoFar(*first.client).at(0))["data"];
  Json::Value b = parseMessage(receivedSoFar(*second.client).at(0))["data"];
  EXPECT_NE(a["timeStamp"], b["timeStamp"]);  // the clock is read once per body
  EXPECT_EQ(a["hash"].asString(), expectedHash(a, "one"));
  EXPECT_EQ(b["hash"].asString(), expectedHash(b, "two"));
  for (Json::Value* body : {&a, &b}) {
    body->removeMember("timeStamp");
    body->removeMember("hash");
  }
  EXPECT_EQ(a, b);
}

TEST_F(SummaryOnTheWire, ANewSessionTextEntersTheNextHash) {
  setSession(first, "before");
  setSession(first, "after");
  TrainingData record;
  record.endDistance = 1;
  record.endDuration = 1;
  report(record);
  const Json::Value body = parseMessage(receivedSoFar(*first.client).at(0))["data"];
  EXPECT_EQ(body["hash"].asString(), expectedHash(body, "after"));
}

TEST_F(SummaryOnTheWire, WaitingClientsAndOtherDevicesGetNoSummaryFromAReport) {
  first.client->sendText("{\"messageType\":\"reset\"}");  // first waits again
  ASSERT_TRUE(receivedSoFar(*first.client).empty());
  Velmor::DataMonitor unit1;
  unit1.unit = 1;
  TrainingData record;
  server.asDataThread([&](WebSocketHandler& h) REQUIRES_SHARED(kelvane::stateLock) {
    h.onTrainingData(&unit0, &record);
    h.onTrainingData(&unit1, &record);
  });
  EXPECT_TRUE(receivedSoFar(*first.client).empty());
  EXPECT_EQ(typesOf(receivedSoFar(*second.client)), Strings{"TrainingDataUpdate"});
}

}  // namespace
}  // namespace kelvane::test
