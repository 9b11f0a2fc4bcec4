// Shared by the monitor tests: the monitor's commands, builders for the replies a monitor
// gives, a handler that records every report, and a fixture that owns a scripted backend, a
// manual clock and one PM3Monitor. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "monitor/pm3_monitor.h"
#include "sdk/sdk_backend.h"
#include "tests/support/scripted_backend.h"

namespace kelvane::test {

using Points = std::vector<std::uint16_t>;

// The commands a monitor sends.
inline const Elements kStrokeStateCommand = {0x1A, 0x01, 0xBF};
inline const Elements kForcePlotCommand = {0x1A, 0x03, 0x6B, 0x01, 0x20};
inline const Elements kStrokeValuesCommand = {0x1A, 0x03, 0xC1, 0xA3, 0xA0, 0xA6,
                                              0xB4, 0xA7, 0xA0, 0xA1, 0xA3};
inline const Elements kStrokeStatisticsCommand = {0x1A, 0x03, 0x6E, 0x01, 0x00, 0xB0};
inline const Elements kWorkoutCommand = {0x1A, 0x07, 0x89, 0x8D, 0x9F, 0x8E,
                                         0xCF, 0xA0, 0xA3, 0xA0, 0xA1};

// The points one force-plot request asks for (its 32 bytes).
constexpr std::size_t kForcePlotPointsAsked = 16;

inline const char* const kPm5Name = "Concept2 Performance Monitor 5 (PM5)";

// One command's answer: its code, then its data byte count, then the data.
struct Answer {
  std::uint32_t code;
  Elements data;
};

inline void appendAnswers(Elements& reply, const std::vector<Answer>& answers) {
  for (const Answer& a : answers) {
    reply.push_back(a.code);
    reply.push_back(static_cast<std::uint32_t>(a.data.size()));
    reply.insert(reply.end(), a.data.begin(), a.data.end());
  }
}

// 0x1A, the PM answers' byte count, the PM answers, then the standard answers.
inline Elements wrappedReply(const std::vector<Answer>& pm,
                             const std::vector<Answer>& standard = {}) {
  Elements pmBytes;
  appendAnswers(pmBytes, pm);
  Elements reply = {0x1A, static_cast<std::uint32_t>(pmBytes.size())};
  reply.insert(reply.end(), pmBytes.begin(), pmBytes.end());
  appendAnswers(reply, standard);
  return reply;
}

inline Elements plainReply(const std::vector<Answer>& standard) {
  Elements reply;
  appendAnswers(reply, standard);
  return reply;
}

// Value encodings (little-endian).
inline Elements le16(std::uint32_t v) {
  return {v & 0xFF, (v >> 8) & 0xFF};
}
// PM work time or distance: a 32-bit count of hundredths (tenths) and a fraction byte.
inline Elements pmWork(std::uint32_t raw, std::uint32_t fraction) {
  return {raw & 0xFF, (raw >> 8) & 0xFF, (raw >> 16) & 0xFF, (raw >> 24) & 0xFF, fraction};
}
inline Elements hms(std::uint32_t h, std::uint32_t m, std::uint32_t s) {
  return {h, m, s};
}

inline Elements strokeStateReply(std::uint32_t state) {
  return wrappedReply({{0xBF, {state}}});
}

// The force plot's answer data: the plot byte count n (element 4 of the reply), then n bytes.
inline Elements forcePlotReply(const std::vector<std::uint16_t>& points) {
  Elements data = {static_cast<std::uint32_t>(2 * points.size())};
  for (std::uint16_t p : points) {
    data.push_back(p & 0xFF);
    data.push_back(p >> 8);
  }
  return wrappedReply({{0x6B, data}});
}

// A stroke-values reply with every answer present.
struct StrokeValues {
  std::uint32_t dragFactor = 120;
  std::uint32_t pmDistanceRaw = 1234;  // tenths of metres
  std::uint32_t pmDistanceFraction = 5;
  std::uint32_t pmTimeRaw = 6543;  // hundredths of seconds
  std::uint32_t pmTimeFraction = 25;
  std::uint32_t pace = 240;
  std::uint32_t power = 180;
  std::uint32_t rate = 24;
  std::uint32_t hours = 0, minutes = 1, seconds = 5;
  std::uint32_t distance = 123;
  std::uint32_t calories = 9;
};

inline Elements strokeValuesReply(const StrokeValues& v) {
  return wrappedReply({{0xC1, {v.dragFactor}},
                       {0xA3, pmWork(v.pmDistanceRaw, v.pmDistanceFraction)},
                       {0xA0, pmWork(v.pmTimeRaw, v.pmTimeFraction)}},
                      {{0xA6, le16(v.pace)},
                       {0xB4, le16(v.power)},
                       {0xA7, {v.rate}},
                       {0xA0, hms(v.hours, v.minutes, v.seconds)},
                       {0xA1, le16(v.distance)},
                       {0xA3, le16(v.calories)}});
}

// A stroke-statistics reply (the PM's statistics, then the heart rate), in the monitor's units.
struct StrokeStats {
  std::uint32_t strokeDistance = 1050;  // 0.01 m
  std::uint32_t driveTime = 80;         // 0.01 s
  std::uint32_t recoveryTime = 170;     // 0.01 s
  std::uint32_t driveLength = 145;      // 0.01 m
  std::uint32_t driveCount = 12;
  std::uint32_t peakForce = 2000;  // 0.1 lbf
  std::uint32_t impulseForce = 900;
  std::uint32_t averageForce = 1100;  // 0.1 lbf
  std::uint32_t work = 7100;          // 0.1 J
  std::uint32_t heartRate = 150;      // beats per minute; 0 or 255: no strap
};

inline Elements strokeStatisticsReply(const StrokeStats& s) {
  Elements data = le16(s.strokeDistance);
  data.push_back(s.driveTime);
  for (std::uint32_t v : {s.recoveryTime, s.driveLength, s.driveCount, s.peakForce, s.impulseForce,
                          s.averageForce, s.work}) {
    const Elements bytes = le16(v);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  return wrappedReply({{0x6E, data}}, {{0xB0, {s.heartRate}}});
}

// The two exchanges at a stroke's end: its values, then its statistics and heart rate.
inline void expectStrokeEnd(ScriptedBackend& sdk, const Elements& valuesReply,
                            const StrokeStats& stats = {}) {
  sdk.expect(kStrokeValuesCommand, valuesReply);
  sdk.expect(kStrokeStatisticsCommand, strokeStatisticsReply(stats));
}

// A workout reply with every answer present.
struct Workout {
  std::uint32_t type = 0;
  std::uint32_t state = 0;
  std::uint32_t intervalCount = 0;
  std::uint32_t intervalType = 0;
  std::uint32_t restTime = 0;
  std::uint32_t pmTimeRaw = 0;  // hundredths of seconds
  std::uint32_t pmTimeFraction = 0;
  std::uint32_t pmDistanceRaw = 0;  // tenths of metres
  std::uint32_t pmDistanceFraction = 0;
  std::uint32_t hours = 0, minutes = 0, seconds = 0;
  std::uint32_t horizontal = 0;
};

inline Elements workoutReply(const Workout& w) {
  return wrappedReply({{0x89, {w.type}},
                       {0x8D, {w.state}},
                       {0x9F, {w.intervalCount}},
                       {0x8E, {w.intervalType}},
                       {0xCF, le16(w.restTime)},
                       {0xA0, pmWork(w.pmTimeRaw, w.pmTimeFraction)},
                       {0xA3, pmWork(w.pmDistanceRaw, w.pmDistanceFraction)}},
                      {{0xA0, hms(w.hours, w.minutes, w.seconds)}, {0xA1, le16(w.horizontal)}});
}

// Records every report, in order, as text ("live 0-16", "phase Drive 500", "stroke",
// "training"), with copies of what came with it.
class RecordingHandler : public PM3MonitorHandler {
 public:
  void onLiveForce(PM3Monitor* monitor, const std::uint16_t* points, std::uint16_t fromIndex,
                   std::uint16_t toCount) override {
    note(monitor, "live " + std::to_string(fromIndex) + "-" + std::to_string(toCount));
    livePoints.emplace_back(points + fromIndex, points + toCount);
  }
  void onStrokePhase(PM3Monitor* monitor, StrokePhase phase, std::int32_t durationMs) override {
    note(monitor, "phase " + strokePhaseName(phase) + " " + std::to_string(durationMs));
  }
  void onStrokeData(PM3Monitor* monitor, StrokeData* data) override {
    note(monitor, "stroke");
    strokes.push_back(*data);
  }
  void onTrainingData(PM3Monitor* monitor, TrainingData* data) override {
    note(monitor, "training");
    trainings.push_back(*data);
  }

  void clear() {
    events.clear();
    livePoints.clear();
    strokes.clear();
    trainings.clear();
  }

  std::vector<std::string> events;
  std::vector<std::vector<std::uint16_t>> livePoints;
  std::vector<StrokeData> strokes;
  std::vector<TrainingData> trainings;
  std::vector<PM3Monitor*> monitors;  // the monitor argument of each report

 private:
  void note(PM3Monitor* monitor, std::string event) {
    events.push_back(std::move(event));
    monitors.push_back(monitor);
  }
};

// One PM3Monitor over a scripted backend and a manual clock, both installed for the test.
class MonitorFixture : public ::testing::Test {
 protected:
  // Binds the monitor to unit 0 with one PM5 attached and the given workout reading.
  void initialise(const Workout& workout = {}) {
    sdk.setDiscovery(kPm5Name, 1);
    sdk.expect(kWorkoutCommand, workoutReply(workout));
    monitor.initMonitor(0, &handler);
    handler.clear();
    sdk.clearRecord();
  }

  // One stroke-state exchange, then the force plot drained over the given batches.
  void expectStrokeCycle(std::uint32_t state,
                         const std::vector<std::vector<std::uint16_t>>& batches = {}) {
    sdk.expect(kStrokeStateCommand, strokeStateReply(state));
    expectForcePlot(batches);
  }

  void expectForcePlot(const std::vector<std::vector<std::uint16_t>>& batches) {
    for (const auto& batch : batches) sdk.expect(kForcePlotCommand, forcePlotReply(batch));
    // The monitor asks again only after a full reply (16 points): a shorter one ends the drain.
    if (batches.empty() || batches.back().size() >= kForcePlotPointsAsked) {
      sdk.expect(kForcePlotCommand, forcePlotReply({}));
    }
  }

  // The curve as the monitor would deliver it: in replies of at most 29 points.
  static std::vector<std::vector<std::uint16_t>> inBatches(const std::vector<std::uint16_t>& curve,
                                                           std::size_t batchSize = 29) {
    std::vector<std::vector<std::uint16_t>> batches;
    for (std::size_t i = 0; i < curve.size(); i += batchSize) {
      batches.emplace_back(curve.begin() + i,
                           curve.begin() + std::min(curve.size(), i + batchSize));
    }
    return batches;
  }

  // A drive that delivers curve, then the entry into Recovery that reads values.
  void runStroke(const std::vector<std::uint16_t>& curve, const StrokeValues& values = {}) {
    expectStrokeCycle(2, inBatches(curve));
    monitor.poll();
    expectStrokeCycle(4);
    expectStrokeEnd(sdk, strokeValuesReply(values));
    monitor.poll();
  }

  void expectScriptDone() { EXPECT_EQ(sdk.remainingExchanges(), 0u); }

  std::vector<std::uint16_t> curve() const {
    return {monitor.strokeData.forceCurve,
            monitor.strokeData.forceCurve + monitor.strokeData.forceCurveCount};
  }

  ScriptedBackend sdk;
  ScopedSdkBackend installedSdk{&sdk};
  ManualClock clock;
  ScopedClock installedClock{&clock};
  RecordingHandler handler;
  PM3Monitor monitor;
};

}  // namespace kelvane::test
