// End to end over USB: the server as the program runs it, on the USB backend, over a fake
// HID bus whose monitors answer real CSAFE frames from a simulated ergometer's rowers; real
// WebSocket clients on loopback. Two monitors of different models, on different units.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/thread.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"
#include "sdk/usb/usb_ergometer.h"
#include "sdk/workout_program.h"
#include "server/server_controller.h"
#include "service/wire/sha256.h"
#include "tests/support/client_messages.h"
#include "tests/support/fake_hid_bus.h"
#include "tests/support/free_port.h"
#include "tests/support/sim_server.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

using std::chrono::seconds;

const std::string kSecret = "usb:Secret-of+thirty/chars_ok!";

// A PM5 (simulated unit 0) and a PM3 (simulated unit 1) on the bus. Discovery asks PM3 first,
// so the PM3 is unit 0 and the PM5 unit 1, on the simulator's side and on the backend's.
// The data thread's pause advances the ManualClock instead of sleeping (see sim_server.h).
class UsbServer {
 public:
  explicit UsbServer(const sim::Scenario& scenario)
      : installedClock_(&clock_), ergometer_(scenario), backend_(bus_, settings(), logLine()) {
    simDiscover(ergometer_);
    pm3_ = bus_.addMonitor(3, "300000042", simulatedAnswer(ergometer_, 0));
    pm5_ = bus_.addMonitor(5, "430000007", simulatedAnswer(ergometer_, 1));
    installed_ = std::make_unique<ScopedSdkBackend>(&backend_);
    controller_.setIdentity("WIN", "0.5");
    controller_.setSummarySecret(kSecret);
    pauseOnMovedClock(controller_.webSocketHandler(), clock_);
    controller_.setPort(port_);
    controller_.start();
    EXPECT_TRUE(waitUntilAccepting("127.0.0.1", port_));
  }

  // A client on deviceNr with force curves, phase events and a session text, once it has
  // been started on device 0 (options are taken after "Started").
  std::unique_ptr<WsTestClient> connect(int deviceNr, const std::string& origin = "") {
    auto client = std::make_unique<WsTestClient>();
    if (!origin.empty()) client->setOrigin(origin);
    EXPECT_TRUE(client->connect("127.0.0.1", port_));
    for (;;) {
      const std::optional<std::string> text = client->nextMessage(std::chrono::seconds(60));
      if (!text) {
        ADD_FAILURE() << "no Started";
        break;
      }
      if (text->find("\"Started\"") != std::string::npos) break;
    }
    client->sendText(
        "{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":" + std::to_string(deviceNr) +
        ",\"forceGraph\":true,\"strokePhaseEvents\":true,\"serverSessionId\":\"usb-1\"}}");
    return client;
  }

  FakeHidBus& bus() { return bus_; }
  std::uint16_t port() const { return port_; }
  int pm3() const { return pm3_; }
  int pm5() const { return pm5_; }
  ManualClock& clock() { return clock_; }

 private:
  static usb::UsbSettings settings() {
    usb::UsbSettings s;
    s.frameGap = std::chrono::milliseconds(0);  // on a moved clock: no real-time pacing
    return s;
  }
  static usb::UsbErgometer::LogLine logLine() {
    return [](const std::string&) {};
  }

  ManualClock clock_;
  ScopedClock installedClock_;
  sim::SimulatedErgometer ergometer_;
  FakeHidBus bus_;
  usb::UsbErgometer backend_;
  int pm3_ = 0;
  int pm5_ = 0;
  std::unique_ptr<ScopedSdkBackend> installed_;
  std::uint16_t port_ = freeLoopbackPort();
  ServerController controller_;  // last: stopped before the backend and the bus go
};

sim::Scenario twoMonitors() {
  sim::Scenario scenario;
  scenario.units = 2;
  scenario.models = {5, 3};
  scenario.startSeconds = 0.5;
  scenario.strokesPerMinute = 26;
  scenario.dragFactor = 131;
  return scenario;
}

// Strokes with the simulator's values: its drag factor, its rate, a pace near its own.
void expectSimulatedStrokes(const std::vector<Message>& got, const char* which) {
  int strokes = 0;
  for (const Message& m : got) {
    if (m.type != "StrokeDataUpdate") continue;
    ++strokes;
    EXPECT_EQ(m.data["dragFactor"].asInt(), 131) << which;
    EXPECT_NEAR(m.data["strokesPerMinute"].asDouble(), 26, 3) << which;
    EXPECT_GT(m.data["forceCurveCount"].asUInt(), 0u) << which;
    EXPECT_EQ(m.data["forceCurve"].size(), m.data["forceCurveCount"].asUInt()) << which;
    EXPECT_GT(m.data["power"].asInt(), 50) << which;
  }
  EXPECT_GE(strokes, 3) << which;
}

TEST(EndToEndUsb, HeartRateAndStrokeStatisticsReachAPageThatAskedOverRealFrames) {
  UsbServer server(twoMonitors());
  auto client = server.connect(1);
  // Device 1 takes options once it has started the client on it.
  readUntil(*client, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; });
  client->sendText(
      "{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":1,\"forceGraph\":true,"
      "\"strokePhaseEvents\":true,\"serverSessionId\":\"usb-1\",\"strokeStatistics\":true}}");
  const std::vector<Message> got = readUntil(*client, [](const std::vector<Message>& m) {
    return countOf(m, "StrokeStatisticsUpdate") >= 2;
  });
  for (const Message& m : got) {
    if (m.type != "StrokeStatisticsUpdate") continue;
    EXPECT_GE(m.data["heartRate"].asInt(), 60) << m.data.toStyledString();
    EXPECT_GT(m.data["driveLength"].asDouble(), 1.3);
    EXPECT_GT(m.data["peakForce"].asDouble(), 0);
  }
}

TEST(EndToEndUsb, TwoMonitorsOfDifferentModelsServePhasesStrokesAndCurvesOnTheirUnits) {
  UsbServer server(twoMonitors());
  auto first = server.connect(0);
  auto second = server.connect(1);
  const auto strokes = [](const std::vector<Message>& m) {
    return countOf(m, "StrokeDataUpdate") >= 3;
  };
  const std::vector<Message> onPm3 = readUntil(*first, strokes);
  const std::vector<Message> onPm5 = readUntil(*second, strokes);
  const auto started = std::find_if(onPm5.begin(), onPm5.end(),
                                    [](const Message& m) { return m.type == "Started"; });
  ASSERT_NE(started, onPm5.end());
  EXPECT_EQ(started->data["nrOfDevices"].asInt(), 2);
  EXPECT_EQ(countOf(onPm3, "Error"), 0u);
  EXPECT_EQ(countOf(onPm5, "Error"), 0u);
  EXPECT_GT(countOf(onPm3, "newStrokePhase"), 0u);
  EXPECT_GT(countOf(onPm5, "newStrokePhase"), 0u);
  expectSimulatedStrokes(onPm3, "PM3");
  expectSimulatedStrokes(onPm5, "PM5");
  // Both monitors were really spoken to, each over its own device.
  EXPECT_GT(server.bus().written(server.pm3()).size(), 20u);
  EXPECT_GT(server.bus().written(server.pm5()).size(), 20u);
}

TEST(EndToEndUsb, FixedDistanceWorkoutEndsWithASummaryWhoseHashVerifies) {
  sim::Scenario scenario = twoMonitors();
  scenario.workout.kind = sim::WorkoutKind::FixedDistance;
  scenario.workout.metres = 100;
  UsbServer server(scenario);
  auto client = server.connect(1);
  const std::vector<Message> got = readUntil(*client, [](const std::vector<Message>& m) {
    return !m.empty() && m.back().type == "TrainingDataUpdate" && m.back().data.isMember("hash");
  });
  ASSERT_FALSE(got.empty());
  const Json::Value& summary = got.back().data;
  EXPECT_EQ(summary["workoutType"].asInt(), 3);
  EXPECT_GE(summary["endDistance"].asUInt(), 100u);
  EXPECT_LT(summary["endDistance"].asUInt(), 120u);
  const std::string hashed = kSecret + std::to_string(summary["endDistance"].asUInt()) +
                             std::to_string(summary["endDuration"].asUInt()) + "usb-1" +
                             summary["timeStamp"].asString() + kSecret;
  EXPECT_EQ(summary["hash"].asString(), sha256Hex(hashed));
}

TEST(EndToEndUsb, UnplugInTheMiddleOfAWorkoutIsAnErrorAndStrokesFlowAgainSoonAfterReplug) {
  UsbServer server(twoMonitors());
  auto client = server.connect(0);
  readUntil(*client,
            [](const std::vector<Message>& m) { return countOf(m, "StrokeDataUpdate") >= 1; });
  server.bus().unplug(server.pm3());
  const std::vector<Message> whileOut =
      readUntil(*client, [](const std::vector<Message>& m) { return countOf(m, "Error") >= 1; });
  ASSERT_FALSE(whileOut.empty());
  EXPECT_NE(whileOut.back().data["text"].asString().find(
                "PM error -10404, Performance monitor unplugged"),
            std::string::npos)
      << whileOut.back().data["text"].asString();
  // A few more passes with the monitor out: nothing but errors arrives.
  const TimePoint unpluggedUntil = server.clock().now() + boost::posix_time::seconds(3);
  while (server.clock().now() < unpluggedUntil) sleepFor(std::chrono::milliseconds(5));
  while (client->pendingMessages() > 0) {
    const auto text = client->nextMessage(std::chrono::milliseconds(100));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("newStrokePhase"), std::string::npos) << *text;
  }

  server.bus().replug(server.pm3());
  const TimePoint replugged = server.clock().now();
  std::optional<TimePoint> firstPhase;
  readUntil(*client, [&](const std::vector<Message>& m) {
    if (!firstPhase && !m.empty() && m.back().type == "newStrokePhase") {
      firstPhase = server.clock().now();
    }
    return firstPhase && countOf(m, "StrokeDataUpdate") >= 1;
  });
  ASSERT_TRUE(firstPhase);
  // The clock read when the message is taken is at or after its sending: an upper bound.
  EXPECT_LE((*firstPhase - replugged).total_milliseconds(), 2000);
}

TEST(EndToEndUsb, MonitorThatCannotBeOpenedIsReportedWithTheRuleAndTheOtherKeepsServing) {
  UsbServer server(twoMonitors());
  server.bus().refuseOpen(server.pm5(), usb::HidOpenFailure::PermissionDenied);
  auto onPm3 = std::make_unique<WsTestClient>();
  ASSERT_TRUE(onPm3->connect("127.0.0.1", server.port()));
  auto onPm5 = server.connect(1);
  const std::vector<Message> told =
      readUntil(*onPm5, [](const std::vector<Message>& m) { return countOf(m, "Error") >= 1; });
  ASSERT_FALSE(told.empty());
  EXPECT_NE(told.back().data["text"].asString().find(
                "PM error -10405, Permission denied opening the performance monitor: install the "
                "udev rule 70-kelvane-ergometer.rules"),
            std::string::npos)
      << told.back().data["text"].asString();
  const std::vector<Message> strokes = readUntil(
      *onPm3, [](const std::vector<Message>& m) { return countOf(m, "StrokeDataUpdate") >= 1; });
  EXPECT_EQ(countOf(strokes, "StrokeDataUpdate"), 1u);
}

// The frames of a long interval plan go to the monitor through the USB backend: in the
// order built, each in one whole output report, and the monitor rows the plan.
TEST(EndToEndUsb, AProgrammedIntervalPlanGoesOutInWholeReportsAndIsRowed) {
  UsbServer server(twoMonitors());
  auto client = server.connect(1, "http://127.0.0.1:" + std::to_string(server.port()));
  readUntil(*client, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; });
  client->sendText(
      R"({"messageType":"programWorkout","data":{"deviceNr":1,"workoutType":"distanceIntervals",)"
      R"("distance":100,"intervals":9,"rest":5000}})");
  const auto answered = readUntil(*client, [](const std::vector<Message>& m) {
    return countOf(m, "workoutProgrammed") + countOf(m, "Error") >= 1;
  });
  ASSERT_EQ(countOf(answered, "workoutProgrammed"), 1u) << answered.back().data["text"].asString();

  WorkoutProgram plan;
  plan.kind = ProgramKind::DistanceIntervals;
  plan.distanceMetres = 100;
  plan.intervals = 9;
  plan.restMs = 5000;
  const auto frames = programmingFrames(plan);
  ASSERT_GT(frames.size(), 1u);
  const auto written = server.bus().written(server.pm5());
  std::size_t next = 0;
  for (const FakeHidBus::Written& w : written) {
    if (next < frames.size() && w.command == frames[next]) {
      EXPECT_LE(w.report.size(), 121u);  // report 2, its id first: the longest there is
      ++next;
    }
  }
  EXPECT_EQ(next, frames.size()) << "frames written in order: " << next;
  EXPECT_EQ(server.bus().badWrites(server.pm5()), 0);

  const auto rowing = readUntil(*client, [](const std::vector<Message>& m) {
    return !m.empty() && m.back().type == "TrainingDataUpdate" &&
           m.back().data["workoutType"].asInt() == 8;
  });
  EXPECT_FALSE(rowing.empty());
}

}  // namespace
}  // namespace kelvane::test
