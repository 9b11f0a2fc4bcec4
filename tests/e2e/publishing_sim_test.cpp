// End to end with publishing: the server over the simulated ergometer, a real WebSocket
// client and a real MQTT subscriber on a real mosquitto broker. What a board reads from the
// broker is what the pages read from the server, byte for byte.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "publish/mosquitto/mqtt_publisher.h"
#include "service/wire/sha256.h"
#include "service/wire/training_summary.h"
#include "tests/support/log_sink.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/sim_server.h"

namespace kelvane::test {
namespace {

using std::chrono::seconds;

const std::string kSession = "board-session";
const std::string kRoot = "kelvane/e2e/";

PublishSettings settingsFor(const MosquittoBroker& broker) {
  return publishSettingsFor(broker, "e2e");
}

Json::Value parsed(const std::string& text) {
  Json::Reader reader;
  Json::Value value;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

std::string typeOf(const std::string& text) {
  return parsed(text)["messageType"].asString();
}

// Texts received by client until one satisfies done (its line feed cut), or a failure.
std::vector<std::string> readUntil(WsTestClient& client,
                                   const std::function<bool(const std::string&)>& done) {
  std::vector<std::string> texts;
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> text = client.nextMessage(seconds(30));
    if (!text) break;
    EXPECT_EQ(text->back(), '\n');
    text->pop_back();
    texts.push_back(*text);
    if (done(*text)) return texts;
  }
  ADD_FAILURE() << "gave up after " << texts.size() << " messages";
  return texts;
}

// The page's options: every optional message, and the board's session text for the hash.
void askForEverything(WsTestClient& client) {
  client.sendText(R"({"messageType":"setOptions","data":{"deviceNr":0,"forceGraph":true,)"
                  R"("liveForceGraph":true,"strokePhaseEvents":true,"serverSessionId":")" +
                  kSession + R"("}})");
}

bool isEndSummary(const std::string& text) {
  const Json::Value message = parsed(text);
  return message["messageType"] == "TrainingDataUpdate" && message["data"].isMember("hash");
}

TEST(PublishingEndToEnd, ABoardReadsWhatThePageReadsAndEveryMonitorOnItsOwnTopic) {
  MosquittoBroker broker;
  MqttSubscriber board(broker.port(), "kelvane/#");
  LogSink log;
  MqttPublisher publisher(settingsFor(broker), log);
  publisher.start();
  ASSERT_TRUE(log.waitFor(" reached")) << log.text();

  sim::Scenario scenario;
  scenario.units = 2;
  scenario.startSeconds = 0.5;
  scenario.workout.kind = sim::WorkoutKind::FixedDistance;
  scenario.workout.metres = 100;
  SimServer server(scenario, SimClock::Moved, &publisher, kSession);

  auto page = server.connect();
  ASSERT_TRUE(page->nextMessage());  // "Started"
  askForEverything(*page);
  // From the second "Started" on, the page gets everything; read to the workout's end.
  readUntil(*page, [](const std::string& text) { return typeOf(text) == "Started"; });
  const std::vector<std::string> pageTexts = readUntil(*page, isEndSummary);
  ASSERT_FALSE(pageTexts.empty());
  const std::string endSummary = pageTexts.back();

  // The broker carried the same texts on device 0's topics: every live update the page got,
  // in the same order, and the end summary itself (the moved clock gives both the same time
  // stamp, and the session text is the same, so even the hash agrees).
  ASSERT_TRUE(board.waitFor(kRoot + "0/TrainingDataUpdate", [&](const MqttSubscriber::Message& m) {
    return m.payload == endSummary;
  })) << endSummary;
  std::vector<std::string> published;
  for (const auto& m : board.messages()) {
    if (m.topic.rfind(kRoot + "0/", 0) != 0) continue;
    EXPECT_EQ(m.topic, kRoot + "0/" + typeOf(m.payload));
    // The page did not ask for the statistics, which the board always gets.
    if (typeOf(m.payload) != "TrainingDataUpdate" && typeOf(m.payload) != "StrokeStatisticsUpdate")
      published.push_back(m.payload);
  }
  std::vector<std::string> pageLive;
  for (std::size_t i = 1; i < pageTexts.size(); ++i) {  // after the page's first summary
    if (typeOf(pageTexts[i]) != "TrainingDataUpdate") pageLive.push_back(pageTexts[i]);
  }
  ASSERT_GE(pageLive.size(), 10u);
  auto start = std::search(published.begin(), published.end(), pageLive.begin(), pageLive.end());
  EXPECT_NE(start, published.end())
      << "the page's " << pageLive.size() << " live updates are not one run of the "
      << published.size() << " published";
  for (const char* type :
       {"newStrokePhase", "StrokeDataUpdate", "LiveForceUpdate", "StrokeStatisticsUpdate"}) {
    EXPECT_FALSE(board.messagesOn(kRoot + "0/" + type).empty()) << type;
    EXPECT_FALSE(board.messagesOn(kRoot + "0/" + type).front().retained) << type;
  }

  // The end values' hash is over the board's session text.
  const Json::Value data = parsed(endSummary)["data"];
  EXPECT_EQ(data["endDistance"].asInt(), 100);
  EXPECT_EQ(data["hash"].asString(), sha256Hex(summaryText(kE2eSecret, data["endDistance"].asUInt(),
                                                           data["endDuration"].asUInt(), kSession,
                                                           data["timeStamp"].asString())));

  // The second monitor has no page, yet its strokes are published on its own topic.
  EXPECT_TRUE(board.waitFor(kRoot + "1/StrokeDataUpdate"));
  EXPECT_TRUE(board.waitFor("kelvane/e2e/status", [](const MqttSubscriber::Message& m) {
    return parsed(m.payload)["monitors"] == 2;
  }));

  // A board that opens now finds each monitor's latest summary waiting.
  MqttSubscriber late(broker.port(), "kelvane/e2e/+/TrainingDataUpdate");
  for (const char* device : {"0", "1"}) {
    auto summary = late.waitFor(kRoot + device + "/TrainingDataUpdate");
    ASSERT_TRUE(summary) << device;
    EXPECT_TRUE(summary->retained);
  }
}

TEST(PublishingEndToEnd, ABrokerGoneInTheMiddleOfAWorkoutTakesNothingFromThePage) {
  auto broker = std::make_unique<MosquittoBroker>();
  LogSink log;
  PublishSettings settings = settingsFor(*broker);
  settings.queueLimit = 20;
  MqttPublisher publisher(settings, log);
  publisher.start();
  ASSERT_TRUE(log.waitFor(" reached")) << log.text();

  sim::Scenario scenario;
  scenario.startSeconds = 0.5;
  SimServer server(scenario, SimClock::Moved, &publisher, kSession);
  auto page = server.connect();
  auto strokes = [](int wanted) {
    return [wanted, seen = 0](const std::string& text) mutable {
      return typeOf(text) == "StrokeDataUpdate" && ++seen == wanted;
    };
  };
  readUntil(*page, strokes(2));
  {
    MqttSubscriber board(broker->port(), "kelvane/#");
    ASSERT_TRUE(board.waitFor(kRoot + "0/StrokeDataUpdate"));
  }

  broker->kill();
  ASSERT_TRUE(log.waitFor(" lost")) << log.text();
  // The page goes on without a gap: every stroke follows its four phases.
  const std::vector<std::string> during = readUntil(*page, strokes(10));
  std::vector<std::string> phases;
  for (const std::string& text : during) {
    EXPECT_NE(typeOf(text), "Error") << text;
    if (typeOf(text) == "newStrokePhase")
      phases.push_back(parsed(text)["data"]["strokePhase"].asString());
  }
  ASSERT_GE(phases.size(), 36u);
  const std::vector<std::string> cycle = {"Catch", "Drive", "Dwell", "Recovery"};
  const auto first = std::find(cycle.begin(), cycle.end(), phases.front());
  ASSERT_NE(first, cycle.end());
  for (std::size_t i = 0; i < phases.size(); ++i) {
    EXPECT_EQ(phases[i], cycle[(static_cast<std::size_t>(first - cycle.begin()) + i) % 4]) << i;
  }
  ASSERT_TRUE(log.waitFor(" dropped (the broker at ")) << log.text();

  const std::size_t before = log.size();
  ASSERT_TRUE(broker->start());
  ASSERT_TRUE(log.waitFor(" reached", seconds(30), before)) << log.text();
  MqttSubscriber board(broker->port(), "kelvane/#");
  EXPECT_TRUE(board.waitFor(kRoot + "0/StrokeDataUpdate")) << log.text();
  EXPECT_GT(publisher.counters().dropped, 0u);
}

}  // namespace
}  // namespace kelvane::test
