// Inbound requests from real clients over loopback: every row of the failure table, the
// value conversions as requests meet them, and what "setOptions" and "reset" change.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/endpoint_config.h"
#include "tests/support/pass_server.h"
#include "tests/support/test_server.h"

namespace kelvane::test {
namespace {

using kelvane::ConnectionState;
using Velmor::WebSocketHandler;
using Strings = std::vector<std::string>;

std::string pmError(int code, const std::string& site) {
  return errorPayload(code, "PM error " + std::to_string(code) + ", " + site);
}

// Sends request and returns the one reply it gets (none when it gets none), checking that
// nothing else follows it.
std::optional<std::string> replyTo(WsTestClient& client, const std::string& request) {
  client.sendText(request);
  std::optional<std::string> reply = client.nextMessage();
  if (!reply) return reply;
  EXPECT_TRUE(receivedSoFar(client).empty()) << "more than one reply to " << request;
  return reply;
}

std::string setOptions(const std::string& data) {
  return "{\"messageType\":\"setOptions\",\"data\":" + data + "}";
}

// A client started on device 0 of two units, with its default options.
class InboundRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    client = server.connectClient();
    ASSERT_TRUE(client.client);
    server.startOnDeviceZero(2);
    ASSERT_EQ(typesOf(receivedSoFar(*client.client)), (Strings{"Started", "TrainingDataUpdate"}));
  }

  void expectRecordUntouched() {
    const PassServer::RecordView r = server.record(client.handle);
    EXPECT_EQ(r.deviceNr, 0);
    EXPECT_TRUE(r.forceGraph);
    EXPECT_FALSE(r.liveForceGraph);
    EXPECT_TRUE(r.strokePhaseEvents);
    EXPECT_EQ(r.serverSessionId, "");
    EXPECT_EQ(r.state, ConnectionState::Running);
  }

  // Waits until the server has handled everything sent so far (its barrier answer arrived)
  // and returns what came before.
  Strings settled() { return receivedSoFar(*client.client); }

  PassServer server;
  PassServer::Client client;
};

struct FailureCase {
  const char* name;
  std::string request;
  std::string reply;
};

TEST_F(InboundRequests, EveryFailureIsAnsweredToTheSenderAndChangesNothing) {
  const std::string notString = "Type is not convertible to string";
  const std::string notInt = "Type is not convertible to int";
  const std::string notObject = "Message is not a JSON object";
  const std::string dataNotObject = "setOptions data is not a JSON object";
  const std::vector<FailureCase> cases = {
      {"not JSON", "hello", pmError(104, "Can not parse Json message")},
      {"cut short", "{\"messageType\":\"setOptions\"", pmError(104, "Can not parse Json message")},
      {"nested deeper than the parser allows", std::string(5000, '['),
       pmError(104, "Can not parse Json message")},
      {"nested objects too deep",  // deeper than the parser's 1000, within the size bound
       [] {
         std::string deep;
         for (int i = 0; i < 1500; ++i) deep += "{\"a\":";
         return deep + "1" + std::string(1500, '}');
       }(),
       pmError(104, "Can not parse Json message")},
      {"empty object", "{}", pmError(103, "Unknown message type")},
      {"top level null", "null", pmError(103, "Unknown message type")},
      {"type null", "{\"messageType\":null}", pmError(103, "Unknown message type")},
      {"type in other case", "{\"messageType\":\"Reset\"}", pmError(103, "Unknown message type")},
      {"type unknown", "{\"messageType\":\"setoptions\"}", pmError(103, "Unknown message type")},
      {"type a number", "{\"messageType\":5}", errorPayload(105, notString)},
      {"type an object", "{\"messageType\":{}}", errorPayload(105, notString)},
      {"top level array", "[1,2]", errorPayload(105, notObject)},
      {"top level number", "5", errorPayload(105, notObject)},
      {"top level string", "\"setOptions\"", errorPayload(105, notObject)},
      {"top level boolean", "true", errorPayload(105, notObject)},
      {"data an array", setOptions("[0]"), errorPayload(105, dataNotObject)},
      {"data a number", setOptions("0"), errorPayload(105, dataNotObject)},
      {"data a string", setOptions("\"x\""), errorPayload(105, dataNotObject)},
      {"data a boolean", setOptions("false"), errorPayload(105, dataNotObject)},
      {"negative device", setOptions("{\"deviceNr\":-1}"), pmError(102, "Wrong device number")},
      {"device not below the unit count", setOptions("{\"deviceNr\":2}"),
       pmError(102, "Wrong device number")},
      {"device a string", setOptions("{\"deviceNr\":\"1\"}"), errorPayload(105, notInt)},
      {"device an array", setOptions("{\"deviceNr\":[1]}"), errorPayload(105, notInt)},
      {"device a large integer", setOptions("{\"deviceNr\":3000000000}"),
       errorPayload(105, "integer out of signed integer range")},
      {"device a large real", setOptions("{\"deviceNr\":3e10}"),
       errorPayload(105, "Real out of signed integer range")},
      // Every check and conversion comes before the first change: the valid device and the
      // flags of this request are not stored either.
      {"session a number",
       setOptions("{\"deviceNr\":1,\"liveForceGraph\":true,\"serverSessionId\":5}"),
       errorPayload(105, notString)},
      {"session an object", setOptions("{\"serverSessionId\":{}}"), errorPayload(105, notString)},
      {"session longer than its bound",
       setOptions("{\"liveForceGraph\":true,\"serverSessionId\":\"" + std::string(257, 's') +
                  "\"}"),
       errorPayload(105, "serverSessionId is longer than 256 bytes")},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replyTo(*client.client, c.request), c.reply);
    expectRecordUntouched();
  }
  EXPECT_EQ(server.clientCounts(), (std::vector<std::int32_t>{1}));
}

TEST_F(InboundRequests, ASessionIdOfTheBoundsLengthIsStored) {
  const std::string longest(256, 's');
  client.client->sendText(setOptions("{\"serverSessionId\":\"" + longest + "\"}"));
  EXPECT_TRUE(waitUntil([&] { return server.record(client.handle).serverSessionId == longest; }));
}

TEST_F(InboundRequests, MessageFromAConnectionWithoutRecordIsAnswered101) {
  server.withStateLock([&](WebSocketHandler& h)
                           REQUIRES(kelvane::stateLock) { h.registry().remove(client.handle); });
  EXPECT_EQ(replyTo(*client.client, "{\"messageType\":\"reset\"}"),
            pmError(101, "Connection not found"));
  // Parsing comes first.
  EXPECT_EQ(replyTo(*client.client, "hello"), pmError(104, "Can not parse Json message"));
}

TEST_F(InboundRequests, RecordWhoseDeviceIsOutsideTheTableIsAnswered106) {
  server.withStateLock([&](WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
    h.registry().record(client.handle).deviceNr = 7;
  });
  EXPECT_EQ(replyTo(*client.client, setOptions("{\"deviceNr\":0}")),
            pmError(106, "Device number out of range"));
  EXPECT_EQ(server.record(client.handle).deviceNr, 7);
}

TEST_F(InboundRequests, BinaryMessageIsIgnored) {
  client.client->sendBinary("{\"messageType\":\"reset\"}");
  client.client->sendBinary("hello");
  EXPECT_TRUE(settled().empty());
  expectRecordUntouched();
}

TEST_F(InboundRequests, LenientParsingAllowsCommentsAndIgnoresTrailingText) {
  client.client->sendText("// a comment\n{\"messageType\": /* here too */ \"reset\"} and more");
  EXPECT_TRUE(settled().empty());
  EXPECT_EQ(server.record(client.handle).state, ConnectionState::AwaitingStart);
}

TEST_F(InboundRequests, ResetIgnoresItsDataAndStartsTheClientAgain) {
  for (const char* data : {"", ",\"data\":null", ",\"data\":5", ",\"data\":\"x\"", ",\"data\":[1]",
                           ",\"data\":{\"deviceNr\":1}"}) {
    SCOPED_TRACE(data);
    client.client->sendText(std::string("{\"messageType\":\"reset\"") + data + "}");
    EXPECT_TRUE(settled().empty());
    EXPECT_EQ(server.record(client.handle).state, ConnectionState::AwaitingStart);
    EXPECT_EQ(server.record(client.handle).deviceNr, 0);
    // A reset while waiting changes nothing.
    client.client->sendText("{\"messageType\":\"reset\"}");
    EXPECT_TRUE(settled().empty());
    scriptQuietPoll(server.sdk);
    server.pass();
    EXPECT_EQ(typesOf(settled()), (Strings{"Started", "TrainingDataUpdate"}));
  }
}

TEST_F(InboundRequests, SetOptionsStoresAllFiveValuesAndMissingFlagsSwitchOff) {
  client.client->sendText(setOptions("{\"deviceNr\":0}"));
  EXPECT_TRUE(settled().empty());
  PassServer::RecordView r = server.record(client.handle);
  EXPECT_FALSE(r.forceGraph);
  EXPECT_FALSE(r.liveForceGraph);
  EXPECT_FALSE(r.strokePhaseEvents);
  EXPECT_EQ(r.serverSessionId, "");
  EXPECT_EQ(r.state, ConnectionState::AwaitingStart);  // its flags changed
  scriptQuietPoll(server.sdk);
  server.pass();
  EXPECT_EQ(typesOf(settled()), (Strings{"Started", "TrainingDataUpdate"}));

  // Values of other types, read with the conversions: 1.9 selects device 1.
  client.client->sendText(
      setOptions("{\"deviceNr\":1.9,\"forceGraph\":\"yes\",\"liveForceGraph\":[0],"
                 "\"strokePhaseEvents\":0.5,\"serverSessionId\":true}"));
  EXPECT_TRUE(settled().empty());
  r = server.record(client.handle);
  EXPECT_EQ(r.deviceNr, 1);
  EXPECT_TRUE(r.forceGraph);
  EXPECT_TRUE(r.liveForceGraph);
  EXPECT_TRUE(r.strokePhaseEvents);
  EXPECT_EQ(r.serverSessionId, "true");
  EXPECT_EQ(server.clientCounts(), (std::vector<std::int32_t>{0, 1}));

  // Device 1's monitor has counted no units yet, so it refuses every device number until
  // the data thread has initialised it.
  EXPECT_EQ(replyTo(*client.client, setOptions("{\"deviceNr\":0}")),
            pmError(102, "Wrong device number"));
  scriptInitMonitor(server.sdk);
  server.pass();

  // Empty strings, arrays and objects, zero and null read as false.
  client.client->sendText(setOptions(
      "{\"deviceNr\":null,\"forceGraph\":\"\",\"liveForceGraph\":{},\"strokePhaseEvents\":0}"));
  EXPECT_TRUE(settled().empty());
  r = server.record(client.handle);
  EXPECT_EQ(r.deviceNr, 0);
  EXPECT_FALSE(r.forceGraph || r.liveForceGraph || r.strokePhaseEvents);
  EXPECT_EQ(server.clientCounts(), (std::vector<std::int32_t>{1}));
}

TEST_F(InboundRequests, SameOptionsOrANewSessionAloneKeepTheClientRunning) {
  const std::string defaults = "{\"deviceNr\":0,\"forceGraph\":true,\"strokePhaseEvents\":true";
  client.client->sendText(setOptions(defaults + "}"));
  client.client->sendText(setOptions(defaults + ",\"serverSessionId\":\"web-1\"}"));
  EXPECT_TRUE(settled().empty());
  EXPECT_EQ(server.record(client.handle).state, ConnectionState::Running);
  EXPECT_EQ(server.record(client.handle).serverSessionId, "web-1");
  scriptQuietPoll(server.sdk);
  server.pass();
  EXPECT_TRUE(settled().empty());
}

TEST(InboundRequestsBeforeDiscovery, SetOptionsIsRefusedUntilTheMonitorHasCountedItsUnits) {
  PassServer server;
  PassServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  const std::string request = setOptions("{\"deviceNr\":0,\"liveForceGraph\":true}");
  EXPECT_EQ(replyTo(*client.client, request), pmError(102, "Wrong device number"));

  server.startOnDeviceZero(1);
  EXPECT_EQ(typesOf(receivedSoFar(*client.client)), (Strings{"Started", "TrainingDataUpdate"}));
  client.client->sendText(request);
  EXPECT_TRUE(receivedSoFar(*client.client).empty());
  EXPECT_TRUE(server.record(client.handle).liveForceGraph);
}

TEST_F(InboundRequests, ErrorReplyThatCannotBeQueuedIsDroppedAndTheConnectionGoesOn) {
  ASSERT_TRUE(waitUntil([] { return OutgoingPool::inUse() == 0; }));
  const std::size_t capacity = OutgoingPool::capacity();
  OutgoingPool::setCapacity(0);
  client.client->sendText("hello");  // its answer cannot be queued
  // A request that succeeds silently shows that the server has handled the one before.
  client.client->sendText(setOptions(
      "{\"deviceNr\":0,\"forceGraph\":true,\"strokePhaseEvents\":true,\"serverSessionId\":\"s\"}"));
  const bool handled =
      waitUntil([&] { return server.record(client.handle).serverSessionId == "s"; });
  OutgoingPool::setCapacity(capacity);
  ASSERT_TRUE(handled);

  EXPECT_TRUE(client.client->isOpen());
  EXPECT_EQ(replyTo(*client.client, "{}"), pmError(103, "Unknown message type"));
}

}  // namespace
}  // namespace kelvane::test
