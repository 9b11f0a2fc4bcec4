// A club's row of fake monitors at real speed, behind the real USB backend: N PM5s on a
// FakeHidBus with a real bus's timing (FakeBusOptions::realistic()), each rowing with a
// PacedRower that changes its stroke state and produces force points over real time (steady
// clock), the rest of each monitor's answers (workout, stroke values) from one unit of a
// simulated ergometer. For end-to-end tests and benchmarks of many monitors: install
// backend() as the SDK backend, and compare what pages see with rower(i).changesBetween().
//
// Threads: as FakeHidBus and UsbErgometer; a PacedRower's timing functions are pure and may
// be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"
#include "sdk/usb/usb_ergometer.h"
#include "tests/support/fake_hid_bus.h"

namespace kelvane::test {

using SteadyTime = std::chrono::steady_clock::time_point;

// One stroke cycle of a paced rower: catch (stroke state 1), drive (2), dwell (3), recovery
// (4), then the next catch. The defaults are a stroke rate of 24 a minute.
struct RowerTiming {
  std::chrono::milliseconds firstCatch{0};  // from the rower's epoch; before it, state 0
  std::chrono::milliseconds catchPhase{300};
  std::chrono::milliseconds drive{800};
  std::chrono::milliseconds dwell{200};
  std::chrono::milliseconds recovery{1200};
  // A force point is produced this often during the drive (the first one this long after
  // the drive begins): 32 points over a drive of 800 ms.
  std::chrono::milliseconds forcePointEvery{25};

  std::chrono::milliseconds cycle() const { return catchPhase + drive + dwell + recovery; }
};

struct StrokeStateChange {
  SteadyTime at;
  std::uint8_t state = 0;
};

// The stroke-state and force-plot half of a monitor's firmware, on real time.
class PacedRower {
 public:
  PacedRower(SteadyTime epoch, RowerTiming timing);

  std::uint8_t stateAt(SteadyTime t) const;
  // Every change of stroke state in (from, to], oldest first.
  std::vector<StrokeStateChange> changesBetween(SteadyTime from, SteadyTime to) const;
  // The force point k (0-based) of every drive: a bell between 20 and 220.
  static std::uint16_t forcePoint(std::size_t k, std::size_t count);
  std::size_t pointsPerDrive() const;

  // The reply contents to the force-plot command asking for bytesAsked (after the status
  // byte): 1A 23 6B 21, the count of valid bytes, 32 bytes of points (unused ones zero). The
  // buffer holds the points of the current (or latest) drive produced by now and not yet
  // taken; a new drive empties it. Not thread-safe (the bus calls it under its lock).
  Bytes forcePlotReply(std::size_t bytesAsked, SteadyTime now);
  // Points taken from the buffer so far, over all drives.
  std::size_t pointsTaken() const { return pointsTaken_; }

 private:
  // The index of the cycle t is in (-1 before the first catch) and t's offset into it.
  long long cycleAt(SteadyTime t, std::chrono::microseconds* into) const;

  const SteadyTime epoch_;
  const RowerTiming timing_;
  long long plotCycle_ = -1;  // the drive whose points the buffer holds
  std::size_t plotTaken_ = 0;
  std::size_t pointsTaken_ = 0;
};

// Answers the stroke state (1A 01 BF) and the force plot (1A 03 6B 01 n) from rower; any
// other command from rest (nothing when rest is empty).
MonitorAnswer pacedAnswer(std::shared_ptr<PacedRower> rower, MonitorAnswer rest);

struct FakeMonitorRowOptions {
  int monitors = 1;
  FakeBusOptions bus = FakeBusOptions::realistic();
  RowerTiming rower;
  // Monitor i's rower starts its first catch i times this later than monitor 0's, so that
  // the row does not change phase all at once.
  std::chrono::milliseconds stagger{130};
  usb::UsbSettings usb;
  // The simulated ergometer behind the other answers (its units are set to monitors).
  sim::Scenario scenario;
  usb::UsbErgometer::LogLine log;  // the backend's log; default: dropped
};

class FakeMonitorRow {
 public:
  explicit FakeMonitorRow(FakeMonitorRowOptions options = {});
  ~FakeMonitorRow();

  usb::UsbErgometer& backend() { return *backend_; }
  FakeHidBus& bus() { return bus_; }
  int size() const { return static_cast<int>(rowers_.size()); }
  // Monitor i is the bus's monitor i, serial serialOf(i); its rower is rower(i).
  PacedRower& rower(int i) { return *rowers_.at(static_cast<std::size_t>(i)); }
  static std::string serialOf(int i);
  void unplug(int i) { bus_.unplug(i); }
  void replug(int i) { bus_.replug(i); }

 private:
  sim::SimulatedErgometer ergometer_;
  FakeHidBus bus_;
  std::vector<std::shared_ptr<PacedRower>> rowers_;
  std::unique_ptr<usb::UsbErgometer> backend_;
};

}  // namespace kelvane::test
