// RowerPeripheral: one monitor offered as a Bluetooth LE fitness machine (a rower), for as
// long as the object lives. The platform's implementation is chosen by the build: BlueZ over
// D-Bus (bluetooth/linux/) or none (bluetooth/unavailable/).
//
// Threads: created and destroyed on the shell's thread; its observer is called on the data
// thread and only queues for the peripheral's own thread. Destroying it ends that thread
// (within a second) after the observer has been removed from the handler.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "service/monitor_record_observer.h"

namespace kelvane {

struct BluetoothSettings {
  int deviceNr = 0;  // the monitor offered
  // The advertised name (at most kMaxLocalNameBytes, so the advertisement stays within a
  // legacy 31-byte packet).
  std::string localName = "Kelvane";
  // Rower Data notifications per second: consoles send one a second; apps take up to 4.
  int notificationsPerSecond = 1;
  // How long to wait before asking BlueZ again after a registration it refused (it may come
  // back with an adapter).
  std::chrono::milliseconds retryAfter{5000};
};

// Flags (3 bytes), the 16-bit service UUID list (4) and the FTMS service data (7) leave 17
// bytes of a legacy advertisement: 2 for the name's header, 15 for the name.
inline constexpr std::size_t kMaxLocalNameBytes = 15;

class RowerPeripheral {
 public:
  RowerPeripheral() = default;
  RowerPeripheral(const RowerPeripheral&) = delete;
  RowerPeripheral& operator=(const RowerPeripheral&) = delete;
  virtual ~RowerPeripheral() = default;

  // What the handler tells (add it with addRecordObserver).
  virtual MonitorRecordObserver& recordObserver() = 0;
};

// Whether this build can offer a rower at all.
bool bluetoothAvailable();

// Starts the peripheral's thread, which registers with BlueZ and writes its state to log
// (one line per change: registered, BlueZ gone, no BlueZ). nullptr, after one line on log,
// when the build has no Bluetooth.
std::unique_ptr<RowerPeripheral> startRowerPeripheral(const BluetoothSettings& settings,
                                                      std::ostream& log);

}  // namespace kelvane
