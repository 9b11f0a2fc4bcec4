// The handler's observers: any number of each kind, each told every report in the order the
// observers were added, each summary hashed over its own session text, and none told anything
// once removed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/web_socket_handler.h"

namespace kelvane::test {
namespace {

// Every call as one line, in one log shared by all observers, so the order across them shows.
struct CallLog {
  std::vector<std::string> lines;
};

class LoggingRecordObserver : public MonitorRecordObserver {
 public:
  LoggingRecordObserver(std::string name, CallLog& log) : name_(std::move(name)), log_(log) {}
  void onMonitorReady(int deviceNr, int unitCount) override {
    add("ready " + std::to_string(deviceNr) + "/" + std::to_string(unitCount));
  }
  void onStrokePhaseRecord(int deviceNr, StrokePhase phase, std::int32_t durationMs,
                           const TimePoint&) override {
    add("phase " + std::to_string(deviceNr) + " " + strokePhaseName(phase) + " " +
        std::to_string(durationMs));
  }
  void onStrokeRecord(int deviceNr, const StrokeData& stroke, const TimePoint&) override {
    add("stroke " + std::to_string(deviceNr) + " " + std::to_string(stroke.power));
  }
  void onTrainingRecord(int deviceNr, const TrainingData&, const std::string& summaryText,
                        const TimePoint&) override {
    add("training " + std::to_string(deviceNr));
    summaries.push_back(summaryText);
  }
  void onMonitorFailed(int deviceNr, int code, const std::string& text) override {
    add("failed " + std::to_string(deviceNr) + " " + std::to_string(code) + " " + text);
  }
  std::vector<std::string> summaries;

 private:
  void add(const std::string& line) { log_.lines.push_back(name_ + ": " + line); }
  std::string name_;
  CallLog& log_;
};

class LoggingMessageObserver : public MonitorMessageObserver {
 public:
  LoggingMessageObserver(std::string name, CallLog& log) : name_(std::move(name)), log_(log) {}
  void onMonitorMessage(MonitorMessage message) override {
    log_.lines.push_back(name_ + ": " + message.messageType + " " +
                         std::to_string(message.deviceNr));
    if (message.summary) summaries.push_back(message.text);
  }
  void onMonitorCount(int count) override {
    log_.lines.push_back(name_ + ": count " + std::to_string(count));
  }
  std::vector<std::string> summaries;

 private:
  std::string name_;
  CallLog& log_;
};

class ObserverFeed : public ::testing::Test {
 protected:
  ObserverFeed() {
    handler.setSummarySecret("observers:Secret-of+thirty/chr");
    monitor.unit = 1;
    monitor.unitCount = 2;
    stroke.power = 250;
    training.endDistance = 2000;  // a finished workout: its summary carries a hash
    training.endDuration = 420;
  }

  // The hash in a summary's text.
  static std::string hashIn(const std::string& text) {
    const std::string key = "\"hash\":\"";
    const std::size_t at = text.find(key);
    return at == std::string::npos ? "" : text.substr(at + key.size(), 64);
  }

  // One report of each kind, as the data thread makes them.
  void reportOneOfEach() {
    handler.feed().observeMonitorReady(monitor);
    handler.onStrokePhase(&monitor, StrokePhase::Drive, 812);
    handler.onStrokeData(&monitor, &stroke);
    handler.onTrainingData(&monitor, &training);
    handler.feed().observeError(monitor, -10201, "gone");
  }

  Velmor::WebSocketHandler handler;
  Velmor::DataMonitor monitor;
  StrokeData stroke;
  TrainingData training;
  CallLog log;
};

TEST_F(ObserverFeed, ThreeRecordObserversAreEachToldEveryRecordInTheOrderTheyWereAdded) {
  LoggingRecordObserver first("first", log), second("second", log), third("third", log);
  handler.addRecordObserver(&first, "s1");
  handler.addRecordObserver(&second, "s2");
  handler.addRecordObserver(&third, "s3");
  handler.addRecordObserver(&second, "again");  // already there: changes nothing

  reportOneOfEach();

  std::vector<std::string> expected;
  for (const std::string& line : {std::string("ready 1/2"), std::string("training 1"),
                                  std::string("phase 1 Drive 812"), std::string("stroke 1 250"),
                                  std::string("training 1"), std::string("failed 1 -10201 gone")}) {
    for (const char* name : {"first", "second", "third"})
      expected.push_back(std::string(name) + ": " + line);
  }
  EXPECT_EQ(log.lines, expected);
  // Each summary is hashed over the observer's own session text.
  ASSERT_EQ(first.summaries.size(), 2u);
  ASSERT_EQ(second.summaries.size(), 2u);
  ASSERT_EQ(third.summaries.size(), 2u);
  // The second is the finished workout's (the first, the monitor's record when it was ready).
  EXPECT_EQ(hashIn(first.summaries[1]).size(), 64u) << first.summaries[1];
  EXPECT_NE(hashIn(first.summaries[1]), hashIn(second.summaries[1]));
  EXPECT_NE(hashIn(second.summaries[1]), hashIn(third.summaries[1]));
}

TEST_F(ObserverFeed, ThreeMessageObserversBesideARecordObserverAndOneRemovedHearsNoMore) {
  LoggingMessageObserver a("a", log), b("b", log), c("c", log);
  LoggingRecordObserver records("records", log);
  handler.addMessageObserver(&a, "sa");
  handler.addRecordObserver(&records, "sr");
  handler.addMessageObserver(&b, "sb");
  handler.addMessageObserver(&c, "sc");

  handler.onStrokeData(&monitor, &stroke);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"a: StrokeDataUpdate 1", "b: StrokeDataUpdate 1",
                                      "c: StrokeDataUpdate 1", "records: stroke 1 250",
                                      "a: StrokeStatisticsUpdate 1", "b: StrokeStatisticsUpdate 1",
                                      "c: StrokeStatisticsUpdate 1"}));
  handler.onTrainingData(&monitor, &training);
  ASSERT_EQ(a.summaries.size(), 1u);
  ASSERT_EQ(b.summaries.size(), 1u);
  EXPECT_EQ(hashIn(b.summaries[0]).size(), 64u) << b.summaries[0];
  EXPECT_NE(hashIn(a.summaries[0]), hashIn(b.summaries[0]));

  log.lines.clear();
  handler.removeMessageObserver(&b);
  handler.removeRecordObserver(&records);
  handler.onStrokePhase(&monitor, StrokePhase::Recovery, 1000);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a: newStrokePhase 1", "c: newStrokePhase 1"}));

  // A monitor is served for the observers as long as one is left.
  {
    kelvane::SharedLock lock(kelvane::stateLock);
    EXPECT_EQ(handler.dataLoop().observedMonitorCount(), 1);
  }
  handler.removeMessageObserver(&a);
  handler.removeMessageObserver(&c);
  {
    kelvane::SharedLock lock(kelvane::stateLock);
    EXPECT_EQ(handler.dataLoop().observedMonitorCount(), 0);
  }
}

}  // namespace
}  // namespace kelvane::test
