// The fault sweep: whole sessions of the server as the program runs it (start-up, discovery,
// two clients, rowing, the end of a fixed workout) over the simulated ergometer, in which one
// SDK call fails: the first, then the second, and so on through the start-up, then every Nth
// to the end of the session, once for each error code the simulated backend gives. Every run
// must end with the clients told the error, the monitor initialised again and its strokes
// flowing again, while the client of the other monitor loses no stroke. Unit 0's commands
// fail, never unit 1's, so a fault after the start-up hits monitor 0 alone (a discovery fails
// whichever monitor is being initialised). No frame stays queued
// and no record stays registered (the sanitizer builds add: no crash, no leak).
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/thread.h"
#include "sdk/forwarding_backend.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/sim_error_codes.h"
#include "sdk/sim/simulated_ergometer.h"
#include "server/server_controller.h"
#include "service/endpoint_config.h"
#include "service/state_lock.h"
#include "tests/support/free_port.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

using std::chrono::milliseconds;

constexpr std::uint16_t kFaultUnit = 0;
// Strokes every 1.5 s of rowing time; a gap of two periods in a stream is a lost stroke.
constexpr double kStrokesPerMinute = 40;
constexpr double kStrokeMs = 60000.0 / kStrokesPerMinute;

sim::Scenario sweepScenario() {
  sim::Scenario s;
  s.units = 2;
  s.workout.kind = sim::WorkoutKind::FixedDistance;
  s.workout.metres = 100;
  s.strokesPerMinute = kStrokesPerMinute;
  s.paceSecondsPer500m = 70;
  s.startSeconds = 0;
  s.restSeconds = 2;
  return s;
}

// Forwards every call to the ergometer except the failAt-th counted one, which it answers
// with failCode without passing it on. Counted: the start-up calls, every discovery and the
// commands to kFaultUnit (those to the other unit never fail, so its monitor must not notice).
class FailingBackend : public ForwardingBackend {
 public:
  FailingBackend(SdkBackend& next, std::size_t failAt, std::int16_t failCode)
      : ForwardingBackend(next), failAt_(failAt), failCode_(failCode) {}

  std::size_t counted() const { return counted_.load(); }
  bool failed() const { return failed_.load(); }

  std::int16_t ddiInit() override { return failing() ? failCode_ : ForwardingBackend::ddiInit(); }
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override {
    return failing() ? failCode_ : ForwardingBackend::csafeInitProtocol(timeoutMs);
  }
  std::int16_t discoverPm3s(const char* name, std::uint16_t start, std::uint16_t* count) override {
    return failing() ? failCode_ : ForwardingBackend::discoverPm3s(name, start, count);
  }
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t length, const std::uint32_t* data,
                            std::uint16_t* responseLength, std::uint32_t* response) override {
    if (unit == kFaultUnit && failing()) return failCode_;
    return ForwardingBackend::csafeCommand(unit, length, data, responseLength, response);
  }

 private:
  bool failing() {
    const bool fail = ++counted_ == failAt_;
    if (fail) failed_ = true;
    return fail;
  }
  const std::size_t failAt_;  // 0: nothing fails
  const std::int16_t failCode_;
  std::atomic<std::size_t> counted_{0};  // written by the data thread, read by the test
  std::atomic<bool> failed_{false};
};

struct Message {
  std::string type;
  Json::Value data;
};

// What one client saw, and where in it the events of the run stand.
struct Stream {
  std::unique_ptr<WsTestClient> client;
  std::vector<Message> messages;

  void take(milliseconds wait) {
    while (std::optional<std::string> text = client->nextMessage(wait)) {
      Json::Value envelope;
      Json::Reader reader;
      EXPECT_TRUE(reader.parse(*text, envelope)) << *text;
      messages.push_back({envelope["messageType"].asString(), envelope["data"]});
      wait = milliseconds(0);
    }
  }
  // Index of the last message of type at or after from, or -1.
  long last(const std::string& type, long from = 0) const {
    for (long i = static_cast<long>(messages.size()) - 1; i >= from; --i)
      if (messages[static_cast<std::size_t>(i)].type == type) return i;
    return -1;
  }
  long first(const std::string& type, long from = 0) const {
    for (long i = std::max(from, 0L); i < static_cast<long>(messages.size()); ++i)
      if (messages[static_cast<std::size_t>(i)].type == type) return i;
    return -1;
  }
  bool sawWorkoutEnd() const {
    return std::any_of(messages.begin(), messages.end(), [](const Message& m) {
      return m.type == "TrainingDataUpdate" && m.data.isMember("hash");
    });
  }
  // The message types in order, runs of one type counted ("Started TrainingDataUpdate x3").
  std::string summary() const {
    std::string out;
    for (std::size_t i = 0; i < messages.size();) {
      std::size_t j = i;
      while (j < messages.size() && messages[j].type == messages[i].type) ++j;
      out += " " + messages[i].type + (j - i > 1 ? " x" + std::to_string(j - i) : "");
      if (messages[i].type == "Error") out += "(" + messages[i].data["text"].asString() + ")";
      i = j;
    }
    return out;
  }
  std::vector<double> strokeTimesFrom(long from) const {
    std::vector<double> times;
    for (long i = std::max(from, 0L); i < static_cast<long>(messages.size()); ++i) {
      const Message& m = messages[static_cast<std::size_t>(i)];
      if (m.type == "StrokeDataUpdate") times.push_back(m.data["workTime"].asDouble());
    }
    return times;
  }
};

struct RunResult {
  std::size_t counted = 0;  // SDK calls counted by the time the run ended
  bool failed = false;      // the failing call was reached
};

// One whole session; failAt 0 runs it without a fault.
RunResult runSession(std::size_t failAt, std::int16_t failCode) {
  ManualClock clock;
  ScopedClock installedClock(&clock);
  sim::SimulatedErgometer ergometer(sweepScenario());
  ergometer.setSleeper([&clock](std::chrono::microseconds wait) {
    clock.advance(boost::posix_time::microseconds(wait.count()));
  });
  FailingBackend backend(ergometer, failAt, failCode);
  ScopedSdkBackend installedSdk(&backend);
  const std::uint16_t port = freeLoopbackPort();
  RunResult result;
  {
    ServerController controller;
    controller.setIdentity("WIN", "0.5");
    controller.setSummarySecret("sweep:Secret-of+thirty/chars!!");
    controller.webSocketHandler().dataLoop().setPauseBetweenPasses([&clock](milliseconds pause) {
      clock.advanceMs(static_cast<long>(pause.count()));
      sleepFor(milliseconds(1));
    });
    controller.setPort(port);
    controller.start();
    EXPECT_TRUE(waitUntilAccepting("127.0.0.1", port));

    Stream a, b;  // a stays on device 0 (the failing unit); b moves to device 1
    a.client = std::make_unique<WsTestClient>();
    b.client = std::make_unique<WsTestClient>();
    EXPECT_TRUE(a.client->connect("127.0.0.1", port));
    EXPECT_TRUE(b.client->connect("127.0.0.1", port));
    long bMoved = -1;  // index in b's messages where it asked for device 1

    // Each client streams strokes since its latest "Started"; after the fault, the client of
    // the monitor that failed (mostly a; b when the fault hit a discovery of its monitor's
    // initialisation) was told, and started again.
    const auto streaming = [](const Stream& s, long from) {
      const long started = s.last("Started", from);
      return started >= 0 && s.strokeTimesFrom(started).size() >= 3;
    };
    const auto done = [&] {
      if (!a.sawWorkoutEnd() || bMoved < 0 || !streaming(a, 0) || !streaming(b, bMoved)) {
        return false;
      }
      if (failAt == 0) return true;
      const long aTold = a.first("Error");
      const long bTold = b.first("Error");
      return backend.failed() && aTold >= 0 &&
             (a.first("Started", aTold) >= 0 || (bTold >= 0 && b.first("Started", bTold) >= 0));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      a.take(milliseconds(5));
      b.take(milliseconds(5));
      if (bMoved < 0 && b.first("Started") >= 0) {
        b.client->sendText("{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":1}}");
        bMoved = static_cast<long>(b.messages.size());
      }
    }
    result.counted = backend.counted();
    result.failed = backend.failed();
    EXPECT_TRUE(done()) << "the session did not come round within its time; device 0 got"
                        << a.summary() << "; device 1 got" << b.summary();

    if (failAt != 0) {
      EXPECT_TRUE(result.failed);
      const long error = a.first("Error");
      EXPECT_GE(error, 0) << "the client of the failing monitor was not told";
      const Json::Value told =
          error >= 0 ? a.messages[static_cast<std::size_t>(error)].data : Json::Value();
      EXPECT_EQ(told["code"].asInt(), failCode);
      EXPECT_EQ(told["text"].asString().rfind("PM error " + std::to_string(failCode) + ", " +
                                                  sim::simErrorText(failCode) + ", ",
                                              0),
                0u)
          << told["text"].asString();
    }
    // Neither client lost a stroke since its latest start: the client of the monitor that did
    // not fail streamed on through the other's fault.
    for (const Stream* s : {&a, &b}) {
      const std::vector<double> times = s->strokeTimesFrom(s->last("Started"));
      for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_LT(times[i] - times[i - 1], 2 * kStrokeMs)
            << (s == &a ? "device 0" : "device 1") << " lost a stroke between " << times[i - 1]
            << " and " << times[i] << " ms";
      }
    }

    a.client->close();
    b.client->close();
    EXPECT_TRUE(a.client->waitClosed());
    EXPECT_TRUE(b.client->waitClosed());
    const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t registered = 1;
    while (std::chrono::steady_clock::now() < drained) {
      {
        kelvane::ExclusiveLock lock(kelvane::stateLock);
        registered = controller.webSocketHandler().registry().size();
      }
      if (registered == 0 && OutgoingPool::inUse() == 0) break;
      sleepFor(milliseconds(5));
    }
    EXPECT_EQ(registered, 0u);
    EXPECT_EQ(OutgoingPool::inUse(), 0u);
  }
  return result;
}

struct CodeCase {
  const char* name;
  std::int16_t code;
  std::size_t offset;  // where this code's every-Nth positions begin, so codes hit different calls
};

void PrintTo(const CodeCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultSweep : public ::testing::TestWithParam<CodeCase> {};

// Every run of the start-up positions, then about ten more spread over the session.
TEST_P(FaultSweep, EverySessionComesRoundAfterTheFailingCall) {
  const CodeCase& c = GetParam();
  const RunResult clean = runSession(0, 0);
  ASSERT_GT(clean.counted, 20u);
  constexpr std::size_t kStartUpCalls = 12;
  std::vector<std::size_t> positions;
  for (std::size_t n = 1; n <= kStartUpCalls; ++n) positions.push_back(n);
  const std::size_t step = std::max<std::size_t>(clean.counted / 10, 1);
  for (std::size_t n = kStartUpCalls + 1 + c.offset * step / 5; n < clean.counted * 9 / 10;
       n += step) {
    positions.push_back(n);
  }
  for (std::size_t n : positions) {
    SCOPED_TRACE("SDK call " + std::to_string(n) + " of " + std::to_string(clean.counted) +
                 " fails with " + std::to_string(c.code));
    runSession(n, c.code);
    if (HasFailure()) return;  // one failing run tells enough, and the rest would wait too
  }
}

INSTANTIATE_TEST_SUITE_P(
    SimulatedCodes, FaultSweep,
    ::testing::Values(CodeCase{"DriverNotInitialised", sim::kDriverNotInitialised, 0},
                      CodeCase{"ProtocolNotInitialised", sim::kProtocolNotInitialised, 1},
                      CodeCase{"UnitNotConnected", sim::kUnitNotConnected, 2},
                      CodeCase{"MalformedCommand", sim::kMalformedCommand, 3},
                      CodeCase{"ReplyTooLong", sim::kReplyTooLong, 4}));

}  // namespace
}  // namespace kelvane::test
