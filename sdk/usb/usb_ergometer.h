// The USB backend: a complete SDK backend that talks to PM3, PM4 and PM5 monitors directly
// over USB HID with CSAFE frames, through a HidTransport (hidapi in the program, a fake bus
// in tests).
//
//  - ddiInit starts the transport (a transport that does not start finds no monitor and is
//    started again by each discovery run); csafeInitProtocol's argument is the reply
//    time-out (ms).
//  - discoverPm3s enumerates the maker's vendor id and counts the monitors whose product
//    string is the name asked. Unit numbers follow the order of the discovery calls (asking a
//    name again begins a new run); within a name, new monitors are taken by serial number,
//    then path. A monitor's unit number stays bound to it (its serial number) while it is
//    away: it is never given to another monitor, and the monitor takes it back when plugged
//    in again; so the units found may leave holes (the monitor layer accepts any unit once
//    one is found). Only a monitor without a serial number, which cannot be told from
//    another, may pass its number to the next such monitor of its model; it never takes a
//    number bound to a serial number, also when it turns up at that monitor's old path. Two
//    monitors that report the same serial number are both served, told apart by their paths
//    (logged once). One device listed twice (hidraw lists a node once per top-level
//    collection) is one monitor: entries are merged by path. The bus is enumerated at most
//    once per settings.enumerateInterval while nothing failed (on Windows an enumeration
//    opens every HID device of the PC), at once after an exchange failed.
//  - csafeCommand is one exchange: stale input drained, the frame written in the smallest
//    report that holds it (a write that does not complete within the reply time-out counts
//    as no reply: hidraw's write waits while the monitor does not take reports), input read
//    until a whole reply frame that answers it arrives or the reply time-out passes, the
//    status byte checked and stripped, the rest put into the response array. One frame in
//    flight per monitor; the next frame to it is written at least settings.frameGap after
//    the previous one (the wait for the reply is most of it).
//  - The status byte (see Exchange::replyEndsWait in usb_ergometer.cpp): bit 7 toggles with
//    each frame the monitor accepts, bits 4-5 say how a frame went (ok, rejected, bad, not
//    ready). Nothing here can check a given monitor's firmware, so it is read defensively:
//     - A reply whose toggle changed answers our frame, whatever bits 4-5 say: they then
//       tell of the frame before, and are only logged.
//     - The first reply after opening answers our frame whatever bits 4-5 say (a stale
//       "rejected" or "not ready" may be left by another program's frame): our first command
//       is neither failed nor sent again.
//     - A reply with bits 4-5 ok and the toggle of the last accepted reply is a duplicate of
//       that reply, or the answer of a monitor whose toggle never moves: it is held for
//       20 ms, and taken as the answer when no reply with the toggle moved comes meanwhile;
//       from then on (until the toggle moves again) replies are told by their contents
//       alone, so such a monitor costs no time-out.
//     - A reply with the toggle unchanged and bits 4-5 not ok says our frame was not taken:
//       "rejected" fails this command alone (kUsbFrameRejected; nothing is closed or
//       re-initialised), "bad" (the frame arrived garbled, so it was not acted on) sends it
//       once more, "not ready" sends a frame that only reads (CSAFE and PM get commands)
//       again after a back-off, until the reply time-out (then kUsbNotReady), and reports a
//       frame with an effect at once (kUsbNotReady): sending it again could do it twice.
//  - A monitor that timed out or answered "not ready" is backed off on its own: its next
//    frame waits settings.backoffFirst, doubled after each further failure up to
//    settings.backoffMost; one good reply ends it. Other monitors are not slowed.
//  - Reads take the longest input report (501 bytes). A reply frame may be split over several
//    reports (hidraw gives each report as it came). With settings.paddedReads (hidapi's
//    Windows back end, where every read is one report padded to the longest input report), a
//    report holding the start of a frame but not its stop flag is malformed, not incomplete.
//  - Errors are codes of its own (usb_error_codes.h); an unplugged monitor fails its
//    exchange with kUsbDeviceGone and is closed; the next discovery finds it again.
//
// Threads: any thread may call. csafeCommand calls for DIFFERENT units may run at the same
// time from different threads: each unit has a lock of its own, held for the whole of its
// exchange, and no lock of the whole bus is held across an exchange (one exchange at a time
// per unit; calls for one unit queue on its lock). Discovery, the opening of a device and
// monitors() are serialised by the backend's own lock and never wait for a unit's lock held
// by an exchange (a unit busy in an exchange keeps its state until the next discovery), so
// threads that retake their units' locks one exchange after another cannot hold them off.
// The transport must outlive it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sdk/sdk_backend.h"
#include "sdk/usb/hid_transport.h"

namespace kelvane::usb {

// The monitors' maker's USB vendor id.
constexpr std::uint16_t kVendorId = 0x17A4;

// The least time between two frames to one monitor, by default and at most (the setting
// "usbFrameGap" in ms). The default is one IN polling interval of the monitors' USB
// interface: a real monitor's reply takes at least that long, so against one the gap never
// adds a wait (the exchange paces itself), while a device or a late reply that answers at
// once cannot make us send faster than 125 frames a second.
constexpr std::chrono::milliseconds kDefaultFrameGap{8};
constexpr std::chrono::milliseconds kMaxFrameGap{100};

struct UsbSettings {
  // Least time from writing one frame to writing the next to the same monitor.
  std::chrono::milliseconds frameGap{kDefaultFrameGap};
  // The reply time-out until csafeInitProtocol gives one; clients of these monitors use
  // 500 ms to 2 s.
  std::chrono::milliseconds replyTimeout{1000};
  // Most waiting input reports thrown away before a request: bounds the drain, so a monitor
  // that floods its input cannot hold the data thread.
  int maxStaleReports = 64;
  // Least time between two enumerations of the bus while no exchange failed, on the process
  // clock (base/clock.h).
  std::chrono::milliseconds enumerateInterval{1000};
  // The back-off of a monitor that timed out or is not ready: first wait, longest wait.
  std::chrono::milliseconds backoffFirst{20};
  std::chrono::milliseconds backoffMost{1000};
  // Every read is one report padded to the longest input report (hidapi on Windows).
#if defined(_WIN32)
  bool paddedReads = true;
#else
  bool paddedReads = false;
#endif
};

// A monitor as the latest discovery left it.
struct AttachedMonitor {
  int unit = 0;
  int model = 0;  // 3, 4, 5...
  std::string serialNumber;
  std::string path;
  bool present = false;       // found by the latest discovery run
  bool open = false;          // held open by the backend
  std::string problem;        // why it cannot be opened, empty when it can
  std::int16_t openCode = 0;  // the code of that reason (usb_error_codes.h), 0 when it opens
};

class UsbErgometer : public SdkBackend {
 public:
  // One log line, without its line end (default: standard output, the log file).
  using LogLine = std::function<void(const std::string&)>;

  explicit UsbErgometer(HidTransport& transport, UsbSettings settings = {}, LogLine log = nullptr);
  ~UsbErgometer() override;

  std::int16_t ddiInit() override;
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override;
  std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                            std::uint16_t* unitCount) override;
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                            const std::uint32_t* commandData, std::uint16_t* responseLength,
                            std::uint32_t* responseData) override;
  std::int16_t errorText(std::int16_t code, char* text, std::uint16_t textLength) override;
  // Each unit has a lock of its own and discovery never waits for an exchange in flight, so
  // the data thread may run the monitors' turns at once.
  bool takesConcurrentCommands() const override { return true; }

  // For the log and a recording's header.
  static constexpr const char* kName = "USB performance monitors";
  // Every unit number handed out so far, in unit order.
  std::vector<AttachedMonitor> monitors() const;

 private:
  struct Slot;
  // Unit numbers handed out at most (a club has 8 to 26 monitors).
  static constexpr std::size_t kMaxUnits = 256;

  bool startTransport();
  void beginRunIfNeeded(const std::string& productName);
  void reconcile(const std::vector<HidDeviceInfo>& attached);
  Slot* slotFor(const HidDeviceInfo& info);
  Slot* freeSlot(const HidDeviceInfo& info);
  // Logs, once per pair, two monitors present that report the same serial number.
  void logSharedSerials();
  // Closes slot's device (under slot's lock).
  void closeDevice(Slot& slot);
  // Opens slot's device unless open; 0 or the error code. Under mutex_ and slot's lock.
  std::int16_t ensureOpen(Slot& slot, bool logProblem);
  // One exchange's steps (usb_ergometer.cpp).
  struct Exchange;
  // Under slot's lock only.
  std::int16_t exchange(Slot& slot, const std::uint8_t* command, std::size_t length,
                        std::uint16_t* responseLength, std::uint32_t* responseData);
  std::int16_t deviceGone(Slot& slot, const char* what);
  void backOff(Slot& slot);
  std::string describe(const Slot& slot) const;
  void log(const std::string& line) const;

  HidTransport& transport_;
  const UsbSettings settings_;
  const LogLine log_;
  mutable std::mutex logMutex_;  // one log line at a time

  std::atomic<bool> driverReady_{false};
  std::atomic<bool> protocolReady_{false};
  std::atomic<long long> replyTimeoutMs_;
  std::atomic<bool> enumerateNow_{true};  // an exchange failed since the last enumeration
  // The slots by unit number, for csafeCommand without mutex_; set once, under mutex_.
  std::array<std::atomic<Slot*>, kMaxUnits> units_{};

  // Guards everything below, discovery and opening devices; lock order: mutex_, then a
  // slot's lock.
  mutable std::mutex mutex_;
  bool transportStarted_ = false;
  std::string transportError_;                // the latest start failure, logged once
  std::set<std::string> namesAsked_;          // in the current discovery run
  std::vector<HidDeviceInfo> runDevices_;     // the vendor's devices at the latest enumeration
  std::optional<TimePoint> lastEnumeration_;  // on the process clock (base/clock.h)
  std::vector<std::unique_ptr<Slot>> slots_;  // by unit number; never shrinks
  std::set<std::string> unknownProductsLogged_;
  bool unitsExhaustedLogged_ = false;
  std::set<std::string> sharedSerialsLogged_;  // pairs of paths
};

}  // namespace kelvane::usb
