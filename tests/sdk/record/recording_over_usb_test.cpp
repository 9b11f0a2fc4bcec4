// Recording over the USB backend: the fake HID bus's monitor answers real CSAFE frames; the
// recording holds each exchange as the monitor layer saw it (the frame's contents as command
// elements, the reply's contents after its status byte as response elements), and replaying
// it through the same monitor layer gives the same strokes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"
#include "sdk/record/recording_backend.h"
#include "sdk/record/recording_reader.h"
#include "sdk/record/replay_backend.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/simulated_ergometer.h"
#include "sdk/usb/usb_ergometer.h"
#include "tests/support/fake_hid_bus.h"

namespace kelvane::test {
namespace {

using namespace kelvane::record;

// Each stroke's values and curve, as text, in order.
class StrokeLog : public PM3MonitorHandler {
 public:
  void onStrokeData(PM3Monitor*, StrokeData* data) override {
    std::ostringstream line;
    line << data->workDistance << " m " << data->workTime << " s " << data->power << " W "
         << data->strokesPerMinute << "/min curve";
    for (int i = 0; i < data->forceCurveCount; ++i) line << ' ' << data->forceCurve[i];
    strokes.push_back(line.str());
  }
  std::vector<std::string> strokes;
};

// The data thread's turns for one monitor, 80 ms apart on the moved clock, for seconds.
std::vector<std::string> rowFor(ManualClock& clock, double seconds) {
  StrokeLog log;
  PM3Monitor monitor;
  bool sdkReady = false, ready = false;
  for (int turn = 0; turn * 0.08 < seconds; ++turn) {
    try {
      if (!sdkReady) {
        monitor.initSdk();
        sdkReady = true;
      } else if (!ready) {
        monitor.initMonitor(0, &log);
        ready = true;
      } else {
        monitor.poll();
      }
    } catch (const PM3Exception& error) {
      ADD_FAILURE() << error.message;
      ready = false;
    }
    clock.advanceMs(80);
  }
  return log.strokes;
}

std::vector<std::string> callLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" command ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST(RecordingOverUsb, HoldsTheFramesContentsAndReplaysToTheSameStrokes) {
  const std::string path = ::testing::TempDir() + "usb-" + std::to_string(::getpid()) + ".rec";
  std::vector<std::string> recorded;
  std::vector<FakeHidBus::Written> frames;
  {
    ManualClock clock;
    ScopedClock installedClock(&clock);
    sim::Scenario scenario;
    scenario.startSeconds = 0.5;
    scenario.strokesPerMinute = 30;
    sim::SimulatedErgometer ergometer(scenario);
    simDiscover(ergometer);
    FakeHidBus bus;
    const int pm5 = bus.addMonitor(5, "430000007", simulatedAnswer(ergometer, 0));
    usb::UsbSettings settings;
    settings.frameGap = std::chrono::milliseconds(0);  // on a moved clock
    usb::UsbErgometer backend(bus, settings, [](const std::string&) {});
    RecordingHeader header;
    header.program = "Kelvane 0.5";
    header.backend = usb::UsbErgometer::kName;
    header.monitors = {{0, "PM5", "430000007"}};
    std::string error;
    auto recorder = startRecording(backend, path, header, &error);
    ASSERT_TRUE(recorder) << error;
    ScopedSdkBackend installed(recorder.get());
    recorded = rowFor(clock, 8);
    frames = bus.written(pm5);
  }
  ASSERT_GE(recorded.size(), 3u);

  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  std::remove(path.c_str());
  Recording recording;
  std::string error;
  ASSERT_TRUE(parseRecording(text.str(), &recording, &error)) << error;
  EXPECT_EQ(recording.header.monitors.at(0).serial, "430000007");

  // One exchange per frame on the bus, each recorded with the frame's contents as its
  // command and a reply as the monitor layer reads it (a wrapped reply opens with 0x1A).
  std::vector<const RecordedCall*> commands;
  for (const RecordedCall& call : recording.calls) {
    if (call.function == SdkFunction::Command) commands.push_back(&call);
  }
  ASSERT_EQ(commands.size(), frames.size()) << callLines(text.str()).size();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::vector<std::uint32_t> sent(frames[i].command.begin(), frames[i].command.end());
    EXPECT_EQ(commands[i]->elements, sent) << "exchange " << i;
    EXPECT_EQ(commands[i]->result, 0) << "exchange " << i;
    if (sent.at(0) == 0x1A) {
      ASSERT_FALSE(commands[i]->response.empty()) << "exchange " << i;
      EXPECT_EQ(commands[i]->response[0], 0x1Au) << "exchange " << i;
    }
  }

  ManualClock clock;
  ScopedClock installedClock(&clock);
  ReplayBackend replay(std::move(recording), {}, [](const std::string&) {});
  ScopedSdkBackend installed(&replay);
  EXPECT_EQ(rowFor(clock, 8), recorded);
}

}  // namespace
}  // namespace kelvane::test
