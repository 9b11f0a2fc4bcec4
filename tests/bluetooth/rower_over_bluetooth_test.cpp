// End to end: the server rows a simulated piece for a page while the same monitor is a
// Bluetooth rower on the fake BlueZ. The phone's Rower Data agrees with the page's strokes,
// and a bluetoothd that answers slowly takes nothing from the page.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ftms_protocol.h"
#include "bluetooth/linux/bluez_rower.h"
#include "tests/support/fake_bluez.h"
#include "tests/support/log_sink.h"
#include "tests/support/private_dbus.h"
#include "tests/support/rower_data_decoder.h"
#include "tests/support/sim_server.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Json::Value parsed(const std::string& text) {
  Json::Reader reader;
  Json::Value value;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// What the page received, up to and with the workout's end summary, each with its arrival.
struct PageRun {
  std::vector<Json::Value> strokes;  // the StrokeDataUpdate bodies
  std::vector<Clock::time_point> arrivals;
};

PageRun readPieceToItsEnd(WsTestClient& page) {
  PageRun run;
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    std::optional<std::string> text = page.nextMessage(std::chrono::seconds(30));
    if (!text) break;
    run.arrivals.push_back(Clock::now());
    const Json::Value message = parsed(*text);
    if (message["messageType"] == "StrokeDataUpdate") run.strokes.push_back(message["data"]);
    if (message["messageType"] == "TrainingDataUpdate" && message["data"].isMember("hash")) {
      return run;
    }
  }
  ADD_FAILURE() << "the piece did not end";
  return run;
}

sim::Scenario piece(double metres) {
  sim::Scenario scenario;
  scenario.startSeconds = 0.5;
  scenario.workout.kind = sim::WorkoutKind::FixedDistance;
  scenario.workout.metres = metres;
  return scenario;
}

struct Rig {
  explicit Rig(FakeBluezOptions options = {}) {
    EXPECT_FALSE(bus.address().empty()) << bus.error();
    fake = std::make_unique<FakeBluez>(bus.address(), options);
    BluetoothSettings settings;
    settings.notificationsPerSecond = 4;
    rower = std::make_unique<BluezRower>(settings, log);
  }
  PrivateDbus bus;
  std::unique_ptr<FakeBluez> fake;
  LogSink log;
  std::unique_ptr<BluezRower> rower;
};

TEST(RowerOverBluetooth, RowerDataAgreesWithThePagesStrokesForASimulatedPiece) {
  Rig rig;
  ASSERT_TRUE(rig.log.waitFor("is offered as the rower", 10s)) << rig.fake->log() << rig.log.text();
  ASSERT_EQ(rig.fake->startNotify(ftms::kRowerDataUuid, 10s), "");
  ASSERT_EQ(rig.fake->startNotify(ftms::kMachineStatusUuid, 10s), "");

  // The moved clock stands still until the page is served, so that the page and the rower
  // both see the piece from its first stroke (the observer serves the monitor before the page
  // connects), and again from the piece's end on: the monitor then shows the end for as long
  // as the rower's notifications take, where the moved clock would pass it in half a second
  // and go on to the next workout.
  SimServer server(piece(200), SimClock::Moved);
  server.holdClock(true);
  server.holdClockAtTheWorkoutsEnd();
  server.handler().addRecordObserver(&rig.rower->recordObserver(), "");
  auto page = server.connect();
  const std::optional<std::string> started = page->nextMessage(30s);
  ASSERT_TRUE(started);
  ASSERT_EQ(parsed(*started)["messageType"], "Started") << *started;
  server.holdClock(false);
  const PageRun run = readPieceToItsEnd(*page);
  ASSERT_GE(run.strokes.size(), 10u);
  const Json::Value& last = run.strokes.back();

  // The rower's last notifications carry the piece's end: every stroke the page saw.
  std::string error;
  std::optional<DecodedRowerData> rower;
  const bool caughtUp = rig.fake->waitForValues(
      ftms::kRowerDataUuid,
      [&](const std::vector<Bytes>& values) {
        rower = latestRowerData(values, &error);
        return !rower || rower->strokeCount == run.strokes.size();
      },
      10s);
  ASSERT_TRUE(rower) << error;
  ASSERT_TRUE(caughtUp) << "the rower's stroke count " << *rower->strokeCount << ", the page's "
                        << run.strokes.size();
  EXPECT_LE(std::abs(static_cast<double>(*rower->totalDistance) - last["distance"].asDouble()),
            1.0);
  EXPECT_LE(std::abs(static_cast<double>(*rower->pace) - last["splitTime"].asDouble() / 1000),
            0.5 + 1e-9);
  EXPECT_EQ(*rower->power, last["power"].asInt());
  EXPECT_EQ(*rower->strokeRate, last["strokesPerMinute"].asDouble());
  EXPECT_EQ(*rower->energyTotal, last["caloriesTotal"].asUInt());
  EXPECT_LE(std::abs(static_cast<double>(*rower->elapsedTime) - last["time"].asDouble() / 1000),
            1.0);
  // The simulated rower wears a strap: its heart rate travels with the rest.
  ASSERT_TRUE(rower->heartRate);
  EXPECT_GE(*rower->heartRate, 60u);

  // Every notification fits a default MTU and a strict parser.
  for (const Bytes& value : rig.fake->values(ftms::kRowerDataUuid)) {
    EXPECT_LE(value.size(), 20u);
    EXPECT_TRUE(decodeRowerData(value, &error)) << error;
  }
  // The workout showed in Fitness Machine Status: started, then stopped at its end.
  const std::vector<Bytes> statuses = rig.fake->values(ftms::kMachineStatusUuid);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), (Bytes{ftms::kStatusStartedOrResumed}));
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      Bytes{ftms::kStatusStoppedOrPaused, ftms::kStopParameter}),
            statuses.end());
  EXPECT_EQ(rig.fake->readValue(ftms::kTrainingStatusUuid, 10s),
            (Bytes{0x00, ftms::kTrainingPostWorkout}));
  server.handler().removeRecordObserver(&rig.rower->recordObserver());
}

// bluetoothd that takes seconds to answer: the page's messages come as often as ever.
TEST(RowerOverBluetooth, ASlowBluetoothdTakesNothingFromThePage) {
  FakeBluezOptions slow;
  slow.replyDelay = 30s;  // longer than the piece: the registration waits all along
  Rig rig(slow);
  SimServer server(piece(150), SimClock::Moved);
  server.handler().addRecordObserver(&rig.rower->recordObserver(), "");
  auto page = server.connect();
  const PageRun run = readPieceToItsEnd(*page);
  EXPECT_FALSE(rig.fake->waitForApplication(0ms)) << "bluetoothd answered before the piece ended";
  // On the moved clock a page hears from the server every few milliseconds; a data thread
  // held up by bluetoothd would keep it waiting the whole 30 s.
  Clock::duration longest{};
  for (std::size_t i = 1; i < run.arrivals.size(); ++i) {
    longest = std::max(longest, run.arrivals[i] - run.arrivals[i - 1]);
  }
  EXPECT_LT(longest, 2s) << "a page waited "
                         << std::chrono::duration_cast<milliseconds>(longest).count() << " ms";
  server.handler().removeRecordObserver(&rig.rower->recordObserver());
}

}  // namespace
}  // namespace kelvane::test
