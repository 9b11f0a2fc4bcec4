// The whole server as the program runs it (a ServerController with its server and data
// threads) over the simulated ergometer, on a free loopback port, for end-to-end tests.
//
// On a moved clock the data thread's pause between passes advances a ManualClock by the
// pause instead of sleeping it (it sleeps 2 ms of real time), so the rower is sampled every
// 80 ms of its own time however loaded the machine is, and a stroke takes a fraction of its
// real time. On the real clock everything runs at its true pace.
//
// Test thread only; destroying it stops the server and joins its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/thread.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"
#include "server/server_controller.h"
#include "service/monitor_message_observer.h"
#include "tests/support/free_port.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {

inline const std::string kE2eSecret = "e2e:Secret-of+thirty/chars_ok!";

// MovedWhileServing: moved as Moved, but only by the pauses of passes that serve a monitor,
// so that the simulation's own times (a fault's) count from when the first page is served,
// however long the pages take to connect.
enum class SimClock { Real, Moved, MovedWhileServing };

// The data thread's pause between passes advances clock by the pause (and sleeps 2 ms of real
// time) instead of sleeping it; with whileServing, the idle pause does not move it; while
// *held (when given) is true, no pause moves it.
inline void pauseOnMovedClock(Velmor::WebSocketHandler& handler, ManualClock& clock,
                              bool whileServing = false, const std::atomic<bool>* held = nullptr) {
  handler.dataLoop().setPauseBetweenPasses(
      [&clock, whileServing, held](std::chrono::milliseconds pause) {
        if ((!whileServing || pause < kelvane::DataLoop::kIdlePause) && !(held && *held)) {
          clock.advanceMs(static_cast<long>(pause.count()));
        }
        sleepFor(std::chrono::milliseconds(2));
      });
}

class SimServer {
 public:
  // observer (not owned, when given) receives every monitor message, its summaries hashed
  // over observerSessionId.
  SimServer(const sim::Scenario& scenario, SimClock clockKind,
            MonitorMessageObserver* observer = nullptr, const std::string& observerSessionId = "")
      : moved_(clockKind != SimClock::Real),
        installedClock_(moved_ ? &clock_ : nullptr),
        ergometer_(scenario),
        installedSdk_(&ergometer_),
        port_(freeLoopbackPort()) {
    controller_.setIdentity("WIN", "0.5");
    controller_.setSummarySecret(kE2eSecret);
    if (observer) controller_.webSocketHandler().addMessageObserver(observer, observerSessionId);
    if (moved_) {
      pauseOnMovedClock(controller_.webSocketHandler(), clock_,
                        clockKind == SimClock::MovedWhileServing, &held_);
    }
    controller_.setPort(port_);
    controller_.start();
    EXPECT_TRUE(waitUntilAccepting("127.0.0.1", port_));
  }

  std::uint16_t port() const { return port_; }
  // For a test that adds an observer of its own (removed, or outliving the server), or turns
  // a handler feature on before any client connects.
  Velmor::WebSocketHandler& handler() { return controller_.webSocketHandler(); }
  // For a test that replaces the ergometer's wait before any client connects.
  sim::SimulatedErgometer& ergometer() { return ergometer_; }

  // A moved clock stands still while held: the simulated monitor stays where it is (the data
  // thread goes on with its passes). Any thread.
  void holdClock(bool held) { held_ = held; }
  // Holds a moved clock from the pass that reports the workout's end (its first summary with
  // the end values) on. A real monitor shows the end for seconds, which a moved clock passes
  // in a fraction of one; held, it shows the end until the test has seen what it looks for.
  // Call it before a client connects.
  void holdClockAtTheWorkoutsEnd() { handler().addMessageObserver(&endOfWorkout_, ""); }

  std::unique_ptr<WsTestClient> connect() {
    auto client = std::make_unique<WsTestClient>();
    EXPECT_TRUE(client->connect("127.0.0.1", port_));
    return client;
  }

 private:
  // Holds the clock at the first summary with end values, on the data thread.
  struct EndOfWorkout : MonitorMessageObserver {
    explicit EndOfWorkout(std::atomic<bool>& h) : held(h) {}
    void onMonitorMessage(MonitorMessage message) override {
      if (message.summary && message.text.find("\"hash\"") != std::string::npos) held = true;
    }
    void onMonitorCount(int) override {}
    std::atomic<bool>& held;
  };

  const bool moved_;
  std::atomic<bool> held_{false};
  EndOfWorkout endOfWorkout_{held_};
  ManualClock clock_;
  ScopedClock installedClock_;  // the real clock stays when nullptr is installed
  sim::SimulatedErgometer ergometer_;
  ScopedSdkBackend installedSdk_;
  std::uint16_t port_;
  ServerController controller_;  // last: stopped before the backend and clock go
};

}  // namespace kelvane::test
