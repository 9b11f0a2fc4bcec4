#include "bluetooth/linux/bluez_rower.h"

namespace kelvane {

bool bluetoothAvailable() {
  return true;
}

std::unique_ptr<RowerPeripheral> startRowerPeripheral(const BluetoothSettings& settings,
                                                      std::ostream& log) {
  return std::make_unique<BluezRower>(settings, log);
}

}  // namespace kelvane
