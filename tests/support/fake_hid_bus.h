// FakeHidBus: a HID transport for tests, with fake performance monitors on it that read the
// CSAFE frames written to them and answer with real reply frames. By default a monitor's
// answers (and so its rower, workout and force curve) come from one unit of a simulated
// ergometer; a test can answer with its own function instead.
//
// Each monitor can be unplugged and plugged back (under a new path, as a real replug gets),
// refuse to be opened, and be told to misbehave for its next requests (no reply, a frame that
// never completes, a garbled or rejected reply, a late reply). Every frame written is
// recorded with the time it arrived.
//
// Threads: every member may be called from any thread; one mutex guards all state, so a test
// thread may unplug a monitor while the data thread talks to it. Handles opened on the bus
// must not outlive it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/sim/simulated_ergometer.h"
#include "sdk/usb/hid_transport.h"

namespace kelvane::test {

using Bytes = std::vector<std::uint8_t>;

// The reply contents after the status byte for a command (its bytes, unframed); nullopt for
// no reply at all.
using MonitorAnswer = std::function<std::optional<Bytes>(const Bytes& command)>;

// Answers as the simulated ergometer's unit at simAddress (after simDiscover()); the commands
// without data (0x80 and above, answered with nothing by a monitor) are left out.
MonitorAnswer simulatedAnswer(sim::SimulatedErgometer& ergometer, std::uint16_t simAddress);
// Starts ergometer and runs one discovery over every product name, so that its units have
// addresses: units in the order of the names (PM3 first), then scenario order.
void simDiscover(sim::SimulatedErgometer& ergometer);

// How a monitor treats its next requests.
enum class MonitorFault {
  None,
  Silent,      // reads the frame, answers nothing
  Incomplete,  // answers a frame that stops before its checksum and stop flag
  Garbled,     // answers a frame with a wrong checksum
  Rejected,    // answers the status "rejected" and nothing else
  Late,        // answers only after the request's time-out, just before the next request
  StaleFirst,  // sends a late reply to an earlier frame (a stroke state) before its own
};

class FakeHidBus : public usb::HidTransport {
 public:
  struct Written {
    Bytes report;                                 // as written, report id first
    Bytes command;                                // the frame's contents, unstuffed
    std::chrono::steady_clock::time_point when;   // when it was written
  };

  FakeHidBus();
  ~FakeHidBus() override;

  // Adds a plugged-in monitor of model (3, 4, 5) with serial; returns its index on the bus.
  // Its first path is "/dev/fakehid<index>.<generation>".
  int addMonitor(int model, const std::string& serial, MonitorAnswer answer);
  // Adds any HID device of the vendor (not a monitor, or a monitor by another product
  // string); it answers nothing.
  int addDevice(usb::HidDeviceInfo info);

  void unplug(int monitor);
  void replug(int monitor);  // under a new path
  void refuseOpen(int monitor, usb::HidOpenFailure failure);  // None: opens again
  // The monitor's next count requests get fault (0: every request from now on).
  void setFault(int monitor, MonitorFault fault, int count = 1);
  // Puts report into the monitor's input queue now, as a late reply would arrive.
  void queueInput(int monitor, Bytes report);
  // A reply frame around contents (status first), in the smallest input report holding it.
  static Bytes replyReport(const Bytes& contents);

  std::vector<Written> written(int monitor) const;
  std::string pathOf(int monitor) const;
  int openCount(int monitor) const;  // successful opens so far
  bool startFails = false;  // start() answers false; set while no other thread uses the bus

  bool start(std::string* error) override;
  std::vector<usb::HidDeviceInfo> enumerate(std::uint16_t vendorId) override;
  std::unique_ptr<usb::HidDevice> open(const std::string& path, usb::HidOpenError* error) override;

  struct Monitor;  // one device on the bus (fake_hid_bus.cpp)

 private:
  friend class FakeHidHandle;
  int write(Monitor& monitor, int generation, const std::uint8_t* report, std::size_t length);
  int read(Monitor& monitor, int generation, std::uint8_t* buffer, std::size_t capacity,
           int timeoutMs);

  mutable std::mutex mutex_;  // guards every monitor's state and the list
  std::condition_variable inputArrived_;
  std::vector<std::unique_ptr<Monitor>> monitors_;
};

}  // namespace kelvane::test
