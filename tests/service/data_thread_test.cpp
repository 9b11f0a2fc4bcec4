// The data thread's passes, run one by one on the test thread against a real endpoint with
// real clients, over a scripted SDK backend and a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/pm3_exception.h"
#include "service/endpoint_config.h"
#include "tests/support/pass_server.h"
#include "tests/support/test_server.h"

namespace kelvane::test {
namespace {

using kelvane::ConnectionState;
using std::chrono::milliseconds;
using Velmor::DataMonitor;
using Velmor::WebSocketHandler;
using Strings = std::vector<std::string>;

constexpr milliseconds kActive{25};
constexpr milliseconds kIdle{1000};

const std::string kNoUnitText = "PM error 1, Init error, ergometer device not found.";

// Shrinks the outgoing pool to no place for its lifetime, so that every data frame is
// refused. Waits first until frames already queued have been written.
class FullPool {
 public:
  FullPool() {
    EXPECT_TRUE(waitUntil([] { return OutgoingPool::inUse() == 0; }));
    OutgoingPool::setCapacity(0);
  }
  ~FullPool() { OutgoingPool::setCapacity(capacity_); }

 private:
  const std::size_t capacity_ = OutgoingPool::capacity();
};

// A clock that fails like the system clock's conversion to UTC can, while failing is set.
class FailingClock : public Clock {
 public:
  explicit FailingClock(ManualClock& time) : time_(time) {}
  TimePoint now() override {
    if (failing) throw std::runtime_error("could not convert calendar time to UTC time");
    return time_.now();
  }
  MonotonicTime monotonic() override { return time_.monotonic(); }
  std::atomic<bool> failing{false};

 private:
  ManualClock& time_;
};

// Sends a request and waits until the server has carried it out (seen under the lock).
void sendAndWait(PassServer& server, PassServer::Client& client, const std::string& request,
                 const std::function<bool(const PassServer::RecordView&)>& done) {
  client.client->sendText(request);
  ASSERT_TRUE(waitUntil([&] { return done(server.record(client.handle)); })) << request;
}

void selectDevice(PassServer& server, PassServer::Client& client, int deviceNr) {
  sendAndWait(server, client,
              "{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":" + std::to_string(deviceNr) +
                  ",\"forceGraph\":true,\"strokePhaseEvents\":true}}",
              [&](const PassServer::RecordView& r) { return r.deviceNr == deviceNr; });
}

TEST(DataThreadPass, WithoutClientsCallsNoSdkFunctionAndTakesTheIdlePause) {
  PassServer server;
  EXPECT_EQ(server.pass(), kIdle);
  EXPECT_EQ(server.pass(), kIdle);
  EXPECT_EQ(server.sdk.callCount(), 0u);
  EXPECT_TRUE(server.monitorStates().empty());
}

TEST(DataThreadPass, FirstClientStartsTheSdkThenItsMonitorThenReceivesStartedAndSummary) {
  PassServer server;
  PassServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  scriptUnits(server.sdk, 1);

  // Pass 1: the table gets its monitor and the SDK starts; nothing for the client yet.
  EXPECT_EQ(server.pass(), kActive);
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(server.clientCounts(), (std::vector<std::int32_t>{1}));
  const auto calls = server.sdk.calls();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].kind, SdkCall::DdiInit);
  EXPECT_EQ(calls[1].kind, SdkCall::InitProtocol);
  for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(calls[i].kind, SdkCall::Discover);
  EXPECT_TRUE(receivedSoFar(*client.client).empty());

  // Pass 2: the monitor is initialised; its first workout reading reaches nobody.
  Workout workout;
  workout.type = 1;
  workout.state = 1;
  workout.intervalCount = 3;
  scriptInitMonitor(server.sdk, workout);
  EXPECT_EQ(server.pass(), kActive);
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(server.sdk.calls(SdkCall::DdiInit).size(), 1u);
  EXPECT_TRUE(receivedSoFar(*client.client).empty());

  // Pass 3: "Started", then the summary of the current record, then the monitor is polled.
  scriptQuietPoll(server.sdk);
  EXPECT_EQ(server.pass(), kActive);
  EXPECT_EQ(server.sdk.remainingExchanges(), 0u);
  const Strings received = receivedSoFar(*client.client);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], startedPayload(1));
  const Json::Value summary = parseMessage(received[1]);
  EXPECT_EQ(summary["messageType"].asString(), "TrainingDataUpdate");
  EXPECT_EQ(summary["data"]["workoutType"].asInt(), 1);
  EXPECT_EQ(summary["data"]["workoutState"].asInt(), 1);
  EXPECT_EQ(summary["data"]["workoutIntervalCount"].asInt(), 3);
  EXPECT_EQ(summary["data"]["timeStamp"].asString(), "2017-06-01T18:04:09.046875Z");
  EXPECT_EQ(server.record(client.handle).state, ConnectionState::Running);
}

TEST(DataThreadPass, WaitingClientIsToldOnceWhenNoUnitIsFoundHoweverOftenItFails) {
  PassServer server;
  PassServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  scriptUnits(server.sdk, 0);
  server.pass();  // the SDK starts; discovery counts nothing
  for (int i = 0; i < 5; ++i) {
    // initMonitor fails in every pass past its back-off, which keeps the active pace.
    server.clock.advanceMs(1000);
    EXPECT_EQ(server.pass(), kActive);
    EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{1}));
  }
  EXPECT_EQ(server.sdk.calls(SdkCall::Discover).size(), 6u * 6u);
  EXPECT_EQ(receivedSoFar(*client.client), (Strings{errorPayload(1, kNoUnitText)}));

  // A unit turns up: the client is started, with nothing else in between.
  server.clock.advanceMs(1000);
  scriptUnits(server.sdk, 1);
  scriptInitMonitor(server.sdk);
  server.pass();
  scriptQuietPoll(server.sdk);
  server.pass();
  EXPECT_EQ(typesOf(receivedSoFar(*client.client)), (Strings{"Started", "TrainingDataUpdate"}));
}

TEST(DataThreadPass, FailedSdkStartIsReportedOnceAndRetriedAtTheIdlePace) {
  PassServer server;
  PassServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  scriptUnits(server.sdk, 1);
  server.sdk.setInitResults(-12, 0);
  EXPECT_EQ(server.pass(), kIdle);
  EXPECT_EQ(server.pass(), kIdle);
  EXPECT_EQ(server.sdk.calls(SdkCall::DdiInit).size(), 2u);
  EXPECT_FALSE(server.sdkInitialised);
  const std::string text = PM3Exception(-12, "tkcmdsetDDI_init").message;
  EXPECT_EQ(receivedSoFar(*client.client), (Strings{errorPayload(-12, text)}));

  server.sdk.setInitResults(0, 0);
  EXPECT_EQ(server.pass(), kActive);
  EXPECT_TRUE(server.sdkInitialised);
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{1}));
}

TEST(DataThreadPass, RunningClientIsToldEveryErrorOfEveryMonitorOnceASecondAtMost) {
  PassServer server;
  PassServer::Client first = server.connectClient();
  PassServer::Client second = server.connectClient();
  ASSERT_TRUE(first.client && second.client);
  server.startOnDeviceZero(2);
  receivedSoFar(*first.client);
  receivedSoFar(*second.client);

  // The second client moves to device 1, whose monitor fails to initialise in every pass
  // past its back-off; monitor 0 reads its (unchanged) workout then too.
  selectDevice(server, second, 1);
  const std::string initFailure =
      PM3Exception(-7, "TrainingDataUpdate tkcmdsetCSAFE_command").message;
  for (int i = 0; i < 3; ++i) {
    server.clock.advanceMs(1000);
    scriptQuietPoll(server.sdk);  // monitor 0
    server.sdk.expect(kWorkoutCommand, workoutReply({}));
    server.sdk.expect(kWorkoutCommand, {}, -7);  // monitor 1
    server.pass();
  }
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(receivedSoFar(*first.client), Strings(3, errorPayload(-7, initFailure)));
  EXPECT_EQ(receivedSoFar(*second.client), Strings{errorPayload(-7, initFailure)});

  // The same failure again within the second: the running client is not told it again.
  server.clock.advanceMs(999);  // past the back-off, within the second
  scriptQuietPoll(server.sdk);
  server.sdk.expect(kWorkoutCommand, workoutReply({}));
  server.sdk.expect(kWorkoutCommand, {}, -7);
  server.pass();
  EXPECT_EQ(server.sdk.remainingExchanges(), 0u);
  EXPECT_TRUE(receivedSoFar(*first.client).empty());

  // Once the second client runs, it is told the errors of monitor 0 as well.
  server.clock.advanceMs(1000);
  scriptQuietPoll(server.sdk);
  server.sdk.expect(kWorkoutCommand, workoutReply({}));
  scriptInitMonitor(server.sdk);
  server.pass();
  scriptQuietPoll(server.sdk);
  scriptQuietPoll(server.sdk);
  server.pass();
  EXPECT_EQ(typesOf(receivedSoFar(*second.client)), (Strings{"Started", "TrainingDataUpdate"}));
  server.sdk.expect(kStrokeStateCommand, {}, -9);  // monitor 0's poll fails
  scriptQuietPoll(server.sdk);                     // monitor 1
  server.pass();
  const std::string pollFailure =
      PM3Exception(-9, "highResolutionUpdate tkcmdsetCSAFE_command").message;
  EXPECT_EQ(receivedSoFar(*first.client), Strings{errorPayload(-9, pollFailure)});
  EXPECT_EQ(receivedSoFar(*second.client), Strings{errorPayload(-9, pollFailure)});
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{1, 2}));

  // The next pass past the back-off puts the first client back to waiting; no message says
  // so.
  server.clock.advanceMs(DataMonitor::kRetryFirst.count());
  scriptInitMonitor(server.sdk);
  scriptQuietPoll(server.sdk);
  server.pass();
  EXPECT_EQ(server.record(first.handle).state, ConnectionState::AwaitingStart);
  EXPECT_TRUE(receivedSoFar(*first.client).empty());
}

// With errorDeviceNr a page is told which monitor each error is about; without, the bytes
// stay as they were.
TEST(DataThreadPass, ErrorNamesItsDeviceOnlyForAPageThatAskedForIt) {
  PassServer server;
  PassServer::Client plain = server.connectClient();
  PassServer::Client naming = server.connectClient();
  ASSERT_TRUE(plain.client && naming.client);
  server.startOnDeviceZero(2);
  sendAndWait(server, naming,
              R"({"messageType":"setOptions","data":{"forceGraph":false,"errorDeviceNr":true}})",
              [](const PassServer::RecordView& r) { return !r.forceGraph; });
  receivedSoFar(*plain.client);
  server.sdk.expect(kStrokeStateCommand, {}, -9);
  server.pass();
  const std::string pollFailure =
      PM3Exception(-9, "highResolutionUpdate tkcmdsetCSAFE_command").message;
  EXPECT_EQ(receivedSoFar(*plain.client), Strings{errorPayload(-9, pollFailure)});
  Strings named;
  for (const std::string& message : receivedSoFar(*naming.client)) {
    if (parseMessage(message)["messageType"] == "Error") named.push_back(message);
  }
  ASSERT_EQ(named.size(), 1u);
  const Json::Value error = parseMessage(named[0]);
  EXPECT_EQ(error["data"]["deviceNr"], 0);
  EXPECT_EQ(error["data"]["code"], -9);
}

TEST(DataThreadPass, AnyOtherFailureDuringAPollIsError103AndTheMonitorStartsAgain) {
  PassServer server;
  PassServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  server.startOnDeviceZero();
  receivedSoFar(*client.client);

  FailingClock failingClock(server.clock);
  ScopedClock installed(&failingClock);
  server.clock.advanceMs(250);  // a workout reading is due, and with it a summary
  failingClock.failing = true;
  scriptQuietPoll(server.sdk);
  Workout changed;
  changed.type = 2;
  server.sdk.expect(kWorkoutCommand, workoutReply(changed));  // its time stamp fails
  server.pass();
  failingClock.failing = false;
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(receivedSoFar(*client.client),
            (Strings{errorPayload(103, "could not convert calendar time to UTC time")}));

  // Initialised again once its back-off is over, and the client is started again.
  server.pass();
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{1}));
  server.clock.advanceMs(DataMonitor::kRetryFirst.count());
  scriptInitMonitor(server.sdk);
  server.pass();
  EXPECT_EQ(server.record(client.handle).state, ConnectionState::AwaitingStart);
  scriptQuietPoll(server.sdk);
  server.pass();
  EXPECT_EQ(typesOf(receivedSoFar(*client.client)), (Strings{"Started", "TrainingDataUpdate"}));
}

TEST(DataThreadPass, UpdateThatCannotBeQueuedWhoseReportFailsTooIsLoggedAndKeepsTheMonitor) {
  PassServer server;
  PassServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  server.startOnDeviceZero();
  receivedSoFar(*client.client);

  std::string log;
  {
    FullPool full;
    // Stroke state 1: the phase changes to Catch, whose message cannot be queued; nor can
    // the error report about it.
    server.sdk.expect(kStrokeStateCommand, strokeStateReply(1));
    server.sdk.expect(kForcePlotCommand, forcePlotReply({}));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(server.pass(), kActive);
    log = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(log, "Endpoint send queue is full\n");
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(server.record(client.handle).state, ConnectionState::Running);
  scriptQuietPoll(server.sdk);
  server.pass();
  EXPECT_TRUE(receivedSoFar(*client.client).empty());
}

TEST(DataThreadPass, StartedThatCannotBeQueuedIsLoggedAndSentInALaterPass) {
  PassServer server;
  PassServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  scriptUnits(server.sdk, 1);
  server.pass();
  scriptInitMonitor(server.sdk);
  server.pass();

  std::string log;
  {
    FullPool full;
    ::testing::internal::CaptureStdout();
    // The failure comes before any monitor's turn: the rest of the pass is skipped.
    EXPECT_EQ(server.pass(), kIdle);
    log = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(log, "Endpoint send queue is full\n");
  EXPECT_EQ(server.record(client.handle).state, ConnectionState::AwaitingStart);
  EXPECT_EQ(server.sdk.remainingExchanges(), 0u);

  scriptQuietPoll(server.sdk);
  server.pass();
  EXPECT_EQ(typesOf(receivedSoFar(*client.client)), (Strings{"Started", "TrainingDataUpdate"}));
}

TEST(DataThreadPass, TableShrinksWhenTheOnlyClientAboveZeroMovesBackToZero) {
  PassServer server;
  PassServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  server.startOnDeviceZero(3);
  selectDevice(server, client, 2);
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{2, 1, 1}));
  EXPECT_EQ(server.clientCounts(), (std::vector<std::int32_t>{0, 0, 1}));
  scriptInitMonitor(server.sdk);  // only monitor 2 has a client
  server.pass();
  scriptQuietPoll(server.sdk);
  server.pass();
  const Strings onTwo = receivedSoFar(*client.client);
  ASSERT_EQ(typesOf(onTwo),
            (Strings{"Started", "TrainingDataUpdate", "Started", "TrainingDataUpdate"}));
  EXPECT_EQ(onTwo[2], startedPayload(3));

  // Back on 0: monitors 1 and 2 are gone; monitor 0 kept its state and starts the client at
  // once, before its own turn.
  selectDevice(server, client, 0);
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{2}));
  scriptQuietPoll(server.sdk);
  server.pass();
  EXPECT_EQ(typesOf(receivedSoFar(*client.client)), (Strings{"Started", "TrainingDataUpdate"}));

  // A later client on 2 gets a new monitor, initialised afresh.
  PassServer::Client later = server.connectClient();
  ASSERT_TRUE(later.client);
  selectDevice(server, later, 2);
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{2, 1, 1}));
  scriptQuietPoll(server.sdk);
  scriptInitMonitor(server.sdk);
  server.pass();
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{2, 1, 2}));
}

TEST(DataThreadLoop, StopDuringAPauseEndsTheLoopWithoutAnotherPass) {
  PassServer server;
  PassServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  scriptUnits(server.sdk, 1);
  std::vector<milliseconds> pauses;
  server.handler.dataLoop().setPauseBetweenPasses([&](milliseconds pause) {
    pauses.push_back(pause);
    server.handler.dataLoop().askToStop();
  });
  server.handler.dataLoop().askToStop();  // a stale stop from an earlier run is cleared
  server.handler.dataLoop().runDataThread();
  EXPECT_EQ(pauses, (std::vector<milliseconds>{kActive}));
  // Only the first pass ran: the SDK started, the monitor was not initialised.
  EXPECT_EQ(server.sdk.calls(SdkCall::DdiInit).size(), 1u);
  EXPECT_EQ(server.sdk.calls(SdkCall::Discover).size(), 6u);
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{1}));
}

TEST(DataThreadLoop, StopDuringAPassLetsThePassFinishAndSkipsThePause) {
  PassServer server;
  PassServer::Client onZero = server.connectClient();
  PassServer::Client onOne = server.connectClient();
  ASSERT_TRUE(onZero.client && onOne.client);
  server.withStateLock([&](WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
    h.registry().record(onOne.handle).deviceNr = 1;
    h.dataLoop().updateMonitorTable();
  });
  scriptUnits(server.sdk, 2);
  scriptInitMonitor(server.sdk);  // monitor 1, in the same pass
  server.hookedSdk.beforeCall = [&](SdkCall call) {
    if (call == SdkCall::DdiInit) server.handler.dataLoop().askToStop();
  };
  bool paused = false;
  server.handler.dataLoop().setPauseBetweenPasses([&](milliseconds) { paused = true; });
  server.handler.dataLoop().runDataThread();
  EXPECT_FALSE(paused);
  // Monitor 0 started the SDK, monitor 1 was initialised in the same pass.
  EXPECT_EQ(server.monitorStates(), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(server.sdk.remainingExchanges(), 0u);
}

TEST(DataThreadLoop, RunsOnItsOwnThreadWithRealPausesUntilStopped) {
  PassServer server;
  PassServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  scriptUnits(server.sdk, 1);
  scriptInitMonitor(server.sdk);
  // Far more quiet polls than the loop runs at its 80 ms pace before the stop below.
  for (int i = 0; i < 500; ++i) scriptQuietPoll(server.sdk);
  std::optional<std::string> started;
  {
    kelvane::Thread thread(&kelvane::DataLoop::dataThreadMain, &server.handler.dataLoop());
    started = client.client->nextMessage();
    server.handler.dataLoop().askToStop();
    thread.join();
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, startedPayload(1));
  EXPECT_EQ(server.sdk.calls(SdkCall::DdiInit).size(), 1u);
}

}  // namespace
}  // namespace kelvane::test
