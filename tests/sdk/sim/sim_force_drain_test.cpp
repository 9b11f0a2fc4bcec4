// The force-plot drain against the simulated ergometer, which answers at once: asking again
// only after a full reply gives the same curves, live points and report order as the earlier
// drain that asked until a reply carried no plot bytes, byte for byte, at every polling pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "monitor/pm3_monitor.h"
#include "monitor/pm3_monitor_handler.h"
#include "monitor/reply_reader.h"
#include "tests/support/sim_test_rig.h"

namespace kelvane::test {
namespace {

// Every report as text, with every point and value that came with it.
class TranscriptHandler : public PM3MonitorHandler {
 public:
  void onLiveForce(PM3Monitor*, const std::uint16_t* points, std::uint16_t fromIndex,
                   std::uint16_t toCount) override {
    std::string line = "live " + std::to_string(fromIndex) + ":";
    for (int i = fromIndex; i < toCount; ++i) line += " " + std::to_string(points[i]);
    lines.push_back(line);
  }
  void onStrokePhase(PM3Monitor*, StrokePhase phase, std::int32_t durationMs) override {
    lines.push_back("phase " + strokePhaseName(phase) + " " + std::to_string(durationMs));
  }
  void onStrokeData(PM3Monitor*, StrokeData* data) override {
    std::string line = "stroke " + std::to_string(data->power) + " " +
                       std::to_string(data->workDistance) + " curve";
    for (int i = 0; i < data->forceCurveCount; ++i)
      line += " " + std::to_string(data->forceCurve[i]);
    lines.push_back(line);
  }
  void onTrainingData(PM3Monitor*, TrainingData* data) override {
    lines.push_back("training " + std::to_string(data->workoutState) + " " +
                    std::to_string(data->distance));
  }

  std::vector<std::string> lines;
};

// The drain as it was: ask again until a reply carries no plot bytes. The rest of the cycle
// is the monitor's own (phase mapping, stroke values, notifications).
class UnboundedDrainMonitor : public PM3Monitor {
 public:
  void highResolutionUpdate() override {
    previousPhase = phase;
    exchange({kPmWrapper, 0x01, 0xBF}, "highResolutionUpdate tkcmdsetCSAFE_command");
    const Buffer& reply = replyData();
    const int start = replyStartIndex(reply);
    if (elementByte(reply[start]) == 0xBF) {
      switch (elementByte(reply[start + 2])) {
        case 0:
        case 1: phase = StrokePhase::Catch; break;
        case 2: phase = StrokePhase::Drive; break;
        case 3: phase = StrokePhase::Dwell; break;
        case 4: phase = StrokePhase::Recovery; break;
        default: break;
      }
    }
    for (;;) {
      prepareCommand();
      for (std::uint8_t byte : {0x1A, 0x03, 0x6B, 0x01, 0x20}) addCommandByte(byte);
      clearReply();
      sendCommand("accumulateForceCurve tkcmdsetCSAFE_command");
      const Buffer& plot = replyData();
      const int plotBytes = std::min<int>(elementByte(plot[4]), 58);
      const std::uint16_t first = strokeData.forceCurveCount;
      for (int i = 0; i < plotBytes; i += 2) {
        strokeData.forceCurve[strokeData.forceCurveCount++] =
            static_cast<std::uint16_t>(elementByte(plot[5 + i]) | elementByte(plot[6 + i]) << 8);
      }
      if (plotBytes == 0) break;
      notifyLiveForce(strokeData.forceCurve, first, strokeData.forceCurveCount);
    }
    if (phase != previousPhase) {
      const std::int32_t durationMs = phaseDuration();
      if (phase == StrokePhase::Recovery) lowResolutionUpdate();
      notifyStrokePhase(phase, durationMs);
    }
  }
};

struct DrainCase {
  const char* name;
  const char* scenario;
  std::vector<long> paceMs;  // the pauses between polls, used in turn
};

// The transcript of a monitor polled for 40 s of rowing, and the exchanges it took.
template <typename Monitor>
std::vector<std::string> transcript(const DrainCase& c, std::size_t* exchanges) {
  SimRig rig(c.scenario);
  Monitor monitor;
  TranscriptHandler handler;
  monitor.initSdk();
  monitor.initMonitor(0, &handler);
  std::size_t polls = 0;
  for (long t = 0; t < 40000; ++polls) {
    monitor.poll();
    const long pause = c.paceMs[polls % c.paceMs.size()];
    rig.advanceMs(pause);
    t += pause;
  }
  *exchanges = polls;
  return handler.lines;
}

class BoundedDrainOnTheSimulator : public ::testing::TestWithParam<DrainCase> {};

TEST_P(BoundedDrainOnTheSimulator, ReportsWhatTheUnboundedDrainReported) {
  std::size_t polls = 0;
  const std::vector<std::string> bounded = transcript<PM3Monitor>(GetParam(), &polls);
  const std::vector<std::string> unbounded = transcript<UnboundedDrainMonitor>(GetParam(), &polls);
  ASSERT_EQ(bounded.size(), unbounded.size());
  for (std::size_t i = 0; i < bounded.size(); ++i) ASSERT_EQ(bounded[i], unbounded[i]) << i;
  // The run rowed strokes and sent live points, so the comparison covered both.
  EXPECT_GT(std::count_if(bounded.begin(), bounded.end(),
                          [](const std::string& l) { return l.rfind("stroke", 0) == 0; }),
            10);
  EXPECT_GT(std::count_if(bounded.begin(), bounded.end(),
                          [](const std::string& l) { return l.rfind("live", 0) == 0; }),
            50);
}

INSTANTIATE_TEST_SUITE_P(
    Paces, BoundedDrainOnTheSimulator,
    ::testing::Values(
        DrainCase{"DataThreadPace", "start=1,rate=30", {80}},
        // Slow polls let more than one reply's worth of points wait: the drain then asks on.
        DrainCase{"SlowAndUnevenPolls", "start=1,rate=32,pace=1:40", {20, 80, 300, 450}},
        DrainCase{
            "FixedDistanceToItsEnd", "workout=100m,start=1,rate=36,pace=1:30,rest=2", {80, 25}}),
    [](const ::testing::TestParamInfo<DrainCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::test
