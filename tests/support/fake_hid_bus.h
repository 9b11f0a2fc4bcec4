// FakeHidBus: a HID transport for tests, with fake performance monitors on it that read the
// CSAFE frames written to them and answer with real reply frames. By default a monitor's
// answers (and so its rower, workout and force curve) come from one unit of a simulated
// ergometer; a test can answer with its own function instead.
//
// Each monitor can be unplugged and plugged back (under a new path, as a real replug gets),
// refuse to be opened, and be told to misbehave for its next requests or for a while (no
// reply, a write that blocks, a frame that never completes, a garbled, rejected, bad or
// not-ready reply, a late or a duplicate reply), keep its toggle bit still, or answer its
// first frame after an open with a stale status. A monitor unplugged before anything
// enumerated it and plugged in later is one plugged in later.
// Every frame written is recorded with the time it arrived.
//
// How like a real bus it is, FakeBusOptions says: by default everything answers at once; with
// FakeBusOptions::realistic() a write completes on the next OUT poll (4 ms), a reply is read
// only from the IN poll after the monitor answered (8 ms), each further report of a reply one
// poll later, writes must have a monitor's exact report lengths, and (windowsReads) every
// read returns the longest input report zero-padded, as hidapi's Windows back end does.
//
// Threads: every member may be called from any thread; one mutex guards all state, so a test
// thread may unplug a monitor while the data thread talks to it, and handles of different
// monitors may be used from different threads at once (waits do not hold the mutex). Handles
// opened on the bus must not outlive it.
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

// How like a real monitor's USB bus the fake is.
struct FakeBusOptions {
  // The IN endpoint's polling interval: a reply report is read at the first poll after the
  // monitor answered, each further report of the reply one poll later. 0: at once.
  std::chrono::microseconds inPoll{0};
  // The OUT endpoint's polling interval: a write returns at the next poll. 0: at once.
  std::chrono::microseconds outPoll{0};
  // The monitor's own time from a frame written to its answer ready.
  std::chrono::microseconds answerTime{0};
  // Writes must be exactly one output report (21 or 121 bytes, report id first); a monitor
  // ignores any other length (no reply) and badWrites() counts it. With windowsReads the
  // write is padded to 121 bytes first, as hidapi's Windows back end does, and a longer one
  // fails (-1).
  bool exactWriteLengths = false;
  // Every read returns longestInputReport bytes, the report zero-padded to it (Windows).
  bool windowsReads = false;
  std::size_t longestInputReport = 501;  // 63 on a PM3, a PM4 and older PM5 firmware
  // Replies go in input reports of at most this many payload bytes (20: report 1 only, a
  // longer reply split over several); 0: the smallest report that holds the reply.
  std::size_t replyReportPayload = 0;

  // A PM5 on Linux: 8 ms IN, 4 ms OUT, 1 ms to answer, exact report lengths.
  static FakeBusOptions realistic() {
    FakeBusOptions o;
    o.inPoll = std::chrono::milliseconds(8);
    o.outPoll = std::chrono::milliseconds(4);
    o.answerTime = std::chrono::milliseconds(1);
    o.exactWriteLengths = true;
    return o;
  }
  // The same through hidapi's Windows back end: reads padded to the longest input report.
  static FakeBusOptions realisticWindows() {
    FakeBusOptions o = realistic();
    o.windowsReads = true;
    return o;
  }
};

// How a monitor treats its next requests.
enum class MonitorFault {
  None,
  Silent,       // reads the frame, answers nothing
  Incomplete,   // answers a frame that stops before its checksum and stop flag
  Garbled,      // answers a frame with a wrong checksum
  Rejected,     // answers the status "rejected" and nothing else
  Late,         // answers only after the request's time-out, just before the next request
  StaleFirst,   // sends a late reply to an earlier frame (a stroke state) before its own
  Bad,          // answers the status "bad" (the frame arrived garbled) and nothing else
  NotReady,     // answers the status "not ready" and nothing else
  Duplicate,    // answers, then sends the same reply report again one IN poll later
  FlagsBefore,  // answers as usual, with bits 4-5 saying "rejected" of the frame before
  WriteBlocks,  // the write does not complete: it returns 0 at its time-out, the frame lost
};

class FakeHidBus : public usb::HidTransport {
 public:
  struct Written {
    Bytes report;                                // as written, report id first
    Bytes command;                               // the frame's contents, unstuffed
    std::chrono::steady_clock::time_point when;  // when it was written
  };

  explicit FakeHidBus(FakeBusOptions options = {});
  ~FakeHidBus() override;

  const FakeBusOptions& options() const { return options_; }

  // Adds a plugged-in monitor of model (3, 4, 5) with serial; returns its index on the bus.
  // Its first path is "/dev/fakehid<index>.<generation>".
  int addMonitor(int model, const std::string& serial, MonitorAnswer answer);
  // Adds any HID device of the vendor (not a monitor, or a monitor by another product
  // string); it answers nothing.
  int addDevice(usb::HidDeviceInfo info);

  void unplug(int monitor);
  void replug(int monitor);                                   // under a new path
  void refuseOpen(int monitor, usb::HidOpenFailure failure);  // None: opens again
  // Lists the monitor twice, the second entry without serial number, as hidraw lists a node
  // once per top-level collection.
  void listTwice(int monitor);
  // The monitor's next count requests get fault (0: every request from now on).
  void setFault(int monitor, MonitorFault fault, int count = 1);
  // Every request of the monitor gets fault for the next duration of real time.
  void setFaultFor(int monitor, MonitorFault fault, std::chrono::milliseconds duration);
  // The monitor's toggle bit never moves (firmware that does not keep it).
  void setToggleStuck(int monitor, bool stuck);
  // The first reply after the monitor's next open carries bits 4-5 frameStatus (1 rejected,
  // 3 not ready), as another program's last frame left them, with its answer as usual.
  void setStaleStatusAtOpen(int monitor, std::uint8_t frameStatus);
  // Puts report into the monitor's input queue now, as a late reply would arrive.
  void queueInput(int monitor, Bytes report);
  // A reply frame around contents (status first), in the smallest input report holding it.
  static Bytes replyReport(const Bytes& contents);
  // The same frame in reports of at most payloadBytes each (0: one report, as above).
  static std::vector<Bytes> replyReports(const Bytes& contents, std::size_t payloadBytes);

  std::vector<Written> written(int monitor) const;
  std::string pathOf(int monitor) const;
  int openCount(int monitor) const;  // successful opens so far
  int badWrites(int monitor) const;  // writes that were not one whole output report
  int enumerations() const;          // enumerate() calls so far
  bool startFails = false;  // start() answers false; set while no other thread uses the bus

  bool start(std::string* error) override;
  std::vector<usb::HidDeviceInfo> enumerate(std::uint16_t vendorId) override;
  std::unique_ptr<usb::HidDevice> open(const std::string& path, usb::HidOpenError* error) override;

  struct Monitor;  // one device on the bus (fake_hid_bus.cpp)

 private:
  friend class FakeHidHandle;
  int write(Monitor& monitor, int generation, const std::uint8_t* report, std::size_t length,
            int timeoutMs);
  int read(Monitor& monitor, int generation, std::uint8_t* buffer, std::size_t capacity,
           int timeoutMs);

  // Queues the reply frame around contents in m's input, at the pace of the bus.
  void sendReply(Monitor& m, const Bytes& contents, MonitorFault fault,
                 std::chrono::steady_clock::time_point answered);
  std::chrono::steady_clock::time_point nextPoll(std::chrono::steady_clock::time_point after,
                                                 std::chrono::microseconds interval) const;

  const FakeBusOptions options_;
  const std::chrono::steady_clock::time_point epoch_;  // the polls' phase
  mutable std::mutex mutex_;  // guards every monitor's state, the list and the counts
  std::condition_variable inputArrived_;
  std::vector<std::unique_ptr<Monitor>> monitors_;
  int enumerations_ = 0;
};

}  // namespace kelvane::test
