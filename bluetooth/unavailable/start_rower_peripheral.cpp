// The stand-in where the build has no Bluetooth LE peripheral API (Windows today: the
// cross tool chain's headers lack the WinRT Bluetooth classes).
#include "bluetooth/rower_peripheral.h"

namespace kelvane {

bool bluetoothAvailable() {
  return false;
}

std::unique_ptr<RowerPeripheral> startRowerPeripheral(const BluetoothSettings&, std::ostream& log) {
  log << "Bluetooth: this build cannot offer a rower (no Bluetooth LE peripheral support); "
         "everything else goes on\n"
      << std::flush;
  return nullptr;
}

}  // namespace kelvane
