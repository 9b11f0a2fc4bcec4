// The MQTT publisher against a real mosquitto broker on loopback, with a real subscriber:
// topics, QoS and retention, the status and the last will, a broker that is down at start
// or goes away, a full queue, and a refused login.
#include "publish/mosquitto/mqtt_publisher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/log_sink.h"
#include "tests/support/mosquitto_broker.h"

namespace kelvane {
namespace {

using test::LogSink;
using test::MosquittoBroker;
using test::MqttSubscriber;

constexpr std::chrono::seconds kWait{30};

PublishSettings settingsFor(const MosquittoBroker& broker) {
  return test::publishSettingsFor(broker, "pc1");
}

MonitorMessage message(int device, const std::string& type, const std::string& text,
                       bool summary = false) {
  MonitorMessage m;
  m.deviceNr = device;
  m.messageType = type;
  m.text = text;
  m.summary = summary;
  return m;
}

const std::string kPhase =
    R"({"data":{"duration":0,"strokePhase":"Catch"},"messageType":"newStrokePhase"})";
const std::string kSummary = R"({"data":{"distance":500},"messageType":"TrainingDataUpdate"})";

TEST(MqttPublisher, PublishesEachMessageOnItsDeviceTopicAndTheStatus) {
  MosquittoBroker broker;
  MqttSubscriber board(broker.port(), "kelvane/#");
  LogSink log;
  MqttPublisher publisher(settingsFor(broker), log);
  publisher.start();
  ASSERT_TRUE(log.waitFor("MQTT broker " + broker.address() + " reached")) << log.text();
  ASSERT_TRUE(board.waitFor("kelvane/pc1/status"));
  EXPECT_EQ(board.messagesOn("kelvane/pc1/status").front().payload,
            R"({"monitors":0,"status":"online","version":"0.5"})");

  publisher.onMonitorCount(2);
  publisher.onMonitorMessage(message(0, "newStrokePhase", kPhase));
  publisher.onMonitorMessage(message(1, "TrainingDataUpdate", kSummary, true));
  ASSERT_TRUE(board.waitFor("kelvane/pc1/0/newStrokePhase"));
  ASSERT_TRUE(board.waitFor("kelvane/pc1/1/TrainingDataUpdate"));
  ASSERT_TRUE(board.waitFor("kelvane/pc1/status", [](const MqttSubscriber::Message& m) {
    return m.payload == R"({"monitors":2,"status":"online","version":"0.5"})";
  }));
  EXPECT_EQ(board.messagesOn("kelvane/pc1/0/newStrokePhase").front().payload, kPhase);
  EXPECT_EQ(board.messagesOn("kelvane/pc1/1/TrainingDataUpdate").front().payload, kSummary);
  EXPECT_TRUE(publisher.waitUntilIdle(kWait));
  EXPECT_EQ(publisher.counters().dropped, 0u);

  // A board that opens later still finds the summary and the status, but no live update.
  MqttSubscriber late(broker.port(), "kelvane/#");
  auto summary = late.waitFor("kelvane/pc1/1/TrainingDataUpdate");
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->retained);
  EXPECT_EQ(summary->payload, kSummary);
  auto status = late.waitFor("kelvane/pc1/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->retained);
  EXPECT_TRUE(late.messagesOn("kelvane/pc1/0/newStrokePhase").empty());
}

TEST(MqttPublisher, SaysOfflineWhenItEnds) {
  MosquittoBroker broker;
  MqttSubscriber board(broker.port(), "kelvane/+/status");
  LogSink log;
  {
    MqttPublisher publisher(settingsFor(broker), log);
    publisher.start();
    ASSERT_TRUE(board.waitFor("kelvane/pc1/status"));
  }
  EXPECT_TRUE(board.waitFor("kelvane/pc1/status", [](const MqttSubscriber::Message& m) {
    return m.payload == R"({"status":"offline"})";
  }));
}

TEST(MqttPublisher, ABrokerDownAtStartIsReachedWhenItComes) {
  std::unique_ptr<MosquittoBroker> broker = std::make_unique<MosquittoBroker>();
  const PublishSettings settings = settingsFor(*broker);
  broker->stop();
  LogSink log;
  MqttPublisher publisher(settings, log);
  publisher.start();
  ASSERT_TRUE(log.waitFor("MQTT broker " + broker->address() + " not reached")) << log.text();
  publisher.onMonitorMessage(message(0, "TrainingDataUpdate", kSummary, true));
  ASSERT_TRUE(broker->start());
  ASSERT_TRUE(log.waitFor(" reached: publishing under kelvane/pc1/")) << log.text();
  MqttSubscriber board(broker->port(), "kelvane/#");
  auto summary = board.waitFor("kelvane/pc1/0/TrainingDataUpdate");
  ASSERT_TRUE(summary) << log.text();
  EXPECT_EQ(summary->payload, kSummary);
}

TEST(MqttPublisher, ABrokerThatGoesAwayCostsTheOldestLiveUpdatesAndIsReachedAgain) {
  MosquittoBroker broker;
  LogSink log;
  PublishSettings settings = settingsFor(broker);
  settings.queueLimit = 5;
  MqttPublisher publisher(settings, log);
  publisher.start();
  ASSERT_TRUE(log.waitFor(" reached")) << log.text();

  broker.kill();
  ASSERT_TRUE(log.waitFor("MQTT broker " + broker.address() + " lost")) << log.text();
  publisher.onMonitorMessage(message(0, "TrainingDataUpdate", kSummary, true));
  for (int i = 0; i < 10; ++i) {
    publisher.onMonitorMessage(message(0, "newStrokePhase", "phase " + std::to_string(i)));
  }
  // Eleven messages into five places: six live updates dropped; the first drop is logged
  // at once, the rest at the next report.
  ASSERT_TRUE(log.waitFor(" dropped (the broker at " + broker.address() + " is slow or away)"))
      << log.text();
  EXPECT_EQ(publisher.counters().dropped, 6u);

  // Once back, the status, the summary and the four newest live updates go out (a board
  // that subscribes now may be too late for the live ones: they are not retained).
  const std::uint64_t writtenBefore = publisher.counters().written;
  const std::size_t before = log.size();
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(log.waitFor(" reached", kWait, before)) << log.text();
  ASSERT_TRUE(publisher.waitUntilIdle(kWait));
  // The library may also resend the status it had in flight when the broker went.
  EXPECT_GE(publisher.counters().written - writtenBefore, 6u);
  MqttSubscriber board(broker.port(), "kelvane/#");
  EXPECT_TRUE(board.waitFor("kelvane/pc1/0/TrainingDataUpdate"));
  EXPECT_EQ(publisher.counters().dropped, 6u);
}

TEST(MqttPublisher, AWrongPasswordIsReportedAndNeverLogged) {
  MosquittoBroker::Options options;
  options.users = {{"coach", "right-horse-battery"}};
  MosquittoBroker broker(options);
  LogSink log;
  PublishSettings settings = settingsFor(broker);
  settings.user = "coach";
  settings.password = "wrong-staple-secret";
  {
    MqttPublisher publisher(settings, log);
    publisher.start();
    ASSERT_TRUE(log.waitFor("refused the connection")) << log.text();
  }
  EXPECT_NE(log.text().find("not authorised"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("check the MQTT user name and password"), std::string::npos);
  EXPECT_EQ(log.text().find("wrong-staple-secret"), std::string::npos) << log.text();

  settings.password = "right-horse-battery";
  MqttPublisher publisher(settings, log);
  publisher.start();
  EXPECT_TRUE(log.waitFor(" reached")) << log.text();
  EXPECT_EQ(log.text().find("right-horse-battery"), std::string::npos);
}

TEST(MqttPublisher, PublishesOverTlsCheckedAgainstTheCaFile) {
  MosquittoBroker::Options options;
  options.tls = true;
  MosquittoBroker broker(options);
  MqttSubscriber board(broker.port(), "kelvane/#");  // the plain listener of the same broker
  LogSink log;
  PublishSettings settings = settingsFor(broker);
  settings.port = broker.tlsPort();
  settings.caFile = broker.caFile();
  MqttPublisher publisher(settings, log);
  publisher.start();
  ASSERT_TRUE(log.waitFor(" reached")) << log.text();
  publisher.onMonitorMessage(message(0, "TrainingDataUpdate", kSummary, true));
  auto summary = board.waitFor("kelvane/pc1/0/TrainingDataUpdate");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->payload, kSummary);
}

TEST(MqttPublisher, ABrokerWhoseCertificateTheCaDoesNotSignIsNotReached) {
  MosquittoBroker::Options options;
  options.tls = true;
  MosquittoBroker broker(options);
  MosquittoBroker other(options);  // another CA
  LogSink log;
  PublishSettings settings = settingsFor(broker);
  settings.port = broker.tlsPort();
  settings.caFile = other.caFile();
  settings.silentDownReport = std::chrono::seconds(1);
  MqttPublisher publisher(settings, log);
  publisher.start();
  ASSERT_TRUE(log.waitFor("MQTT broker " + brokerAddressText("127.0.0.1", broker.tlsPort()) +
                          " not reached"))
      << log.text();
  EXPECT_EQ(log.text().find("reached: publishing"), std::string::npos) << log.text();
  EXPECT_FALSE(publisher.counters().connected);
}

TEST(MqttPublisher, AnUnreadableCaFileIsRefusedAtOnce) {
  PublishSettings settings;
  settings.host = "127.0.0.1";
  settings.station = "pc1";
  settings.caFile = "/nonexistent/ca.pem";
  LogSink log;
  try {
    MqttPublisher publisher(settings, log);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/ca.pem"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelvane
