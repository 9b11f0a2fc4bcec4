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
//    then path. A monitor keeps its unit number across runs while it stays plugged in, and
//    takes it back when plugged in again if no other monitor took it meanwhile; so the units
//    found may leave holes (the monitor layer accepts any unit once one is found).
//  - csafeCommand is one exchange: stale input drained, the frame written in the smallest
//    report that holds it, input read until a whole reply frame that answers it arrives or
//    the reply time-out passes, the status byte checked and stripped, the rest put into the
//    response array. One frame in flight per monitor, and at least settings.frameGap between
//    the end of one exchange and the next frame to the same monitor.
//  - Errors are codes of its own (usb_error_codes.h); an unplugged monitor fails its
//    exchange with kUsbDeviceGone and is closed; the next discovery finds it again.
//
// Every call is serialised by one mutex (any thread may call; the data thread does), held
// for the whole of an exchange as one USB bus would be. The transport must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdk/sdk_backend.h"
#include "sdk/usb/hid_transport.h"

namespace kelvane::usb {

// The monitors' maker's USB vendor id.
constexpr std::uint16_t kVendorId = 0x17A4;

struct UsbSettings {
  // Least time between the end of one exchange and the next frame to the same monitor: the
  // monitors need 50 ms.
  std::chrono::milliseconds frameGap{50};
  // The reply time-out until csafeInitProtocol gives one; clients of these monitors use
  // 500 ms to 2 s.
  std::chrono::milliseconds replyTimeout{1000};
  // Most waiting input reports thrown away before a request: bounds the drain, so a monitor
  // that floods its input cannot hold the data thread.
  int maxStaleReports = 64;
};

// A monitor as the latest discovery left it.
struct AttachedMonitor {
  int unit = 0;
  int model = 0;  // 3, 4, 5...
  std::string serialNumber;
  std::string path;
  bool present = false;   // found by the latest discovery run
  bool open = false;      // held open by the backend
  std::string problem;    // why it cannot be opened, empty when it can
};

class UsbErgometer : public SdkBackend {
 public:
  // One log line, without its line end (default: standard output, the log file).
  using LogLine = std::function<void(const std::string&)>;

  explicit UsbErgometer(HidTransport& transport, UsbSettings settings = {},
                        LogLine log = nullptr);
  ~UsbErgometer() override;

  std::int16_t ddiInit() override;
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override;
  std::int16_t discoverPm3s(const char* productName, std::uint16_t startAddress,
                            std::uint16_t* unitCount) override;
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t commandLength,
                            const std::uint32_t* commandData, std::uint16_t* responseLength,
                            std::uint32_t* responseData) override;
  std::int16_t errorText(std::int16_t code, char* text, std::uint16_t textLength) override;

  // For the log and a recording's header.
  static constexpr const char* kName = "USB performance monitors";
  // Every unit number handed out so far, in unit order.
  std::vector<AttachedMonitor> monitors() const;

 private:
  struct Slot;

  bool startTransport();
  void beginRunIfNeeded(const std::string& productName);
  void reconcile(const std::vector<HidDeviceInfo>& attached);
  Slot* slotFor(const HidDeviceInfo& info);
  Slot& freeSlot();
  // Opens slot's device unless open; 0 or the error code.
  std::int16_t ensureOpen(Slot& slot, bool logProblem);
  std::int16_t exchange(Slot& slot, const std::uint8_t* command, std::size_t length,
                        std::uint16_t* responseLength, std::uint32_t* responseData);
  std::int16_t deviceGone(Slot& slot, const char* what);
  std::string describe(const Slot& slot) const;

  HidTransport& transport_;
  const UsbSettings settings_;
  const LogLine log_;

  mutable std::mutex mutex_;  // guards everything below; held for the whole of each call
  bool driverReady_ = false;
  bool transportStarted_ = false;
  std::string transportError_;  // the latest start failure, logged once
  bool protocolReady_ = false;
  std::chrono::milliseconds replyTimeout_;
  std::set<std::string> namesAsked_;   // in the current discovery run
  std::vector<HidDeviceInfo> runDevices_;  // the vendor's devices at the run's start
  std::vector<std::unique_ptr<Slot>> slots_;  // by unit number
  std::set<std::string> unknownProductsLogged_;
};

}  // namespace kelvane::usb
