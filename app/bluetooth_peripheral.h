// Offering a monitor as a Bluetooth LE rower (the Fitness Machine Service), as the settings
// and the command line ask: off unless the setting bluetooth names a device number (or
// --bluetooth [DEVICE] does for one run; --bluetooth off turns it off for one run). The
// setting bluetoothRate (number, 1 to 4) gives the Rower Data notifications a second.
//
// Called once at start-up, on the shell's thread, before the server starts.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/settings/setting_table.h"
#include "app/settings/settings_store.h"
#include "bluetooth/rower_peripheral.h"

namespace Velmor {
class WebSocketHandler;
}  // namespace Velmor

namespace kelvane {

inline constexpr const char* kBluetoothSettingName = settingName("bluetooth");
inline constexpr const char* kBluetoothRateSettingName = settingName("bluetoothRate");

// The highest device number --bluetooth and the setting take.
inline constexpr int kMaxBluetoothDevice = 255;

// "off" -> nullopt; a whole number 0..kMaxBluetoothDevice -> it; anything else false.
bool parseBluetoothDevice(const std::string& text, std::optional<int>* device);

// The settings the option (when given) and the store ask for, or nullopt when off. Throws
// std::runtime_error naming the setting or option that cannot be used.
std::optional<BluetoothSettings> loadBluetooth(const std::optional<std::string>& option,
                                               SettingsStore& store, const std::string& station);

// The advertised name: station, then the device number, cut to kMaxLocalNameBytes of
// printable ASCII.
std::string rowerLocalName(const std::string& station, int deviceNr);

// Loads the settings and, when on, starts the peripheral, writes what it offers on startLog
// and attaches it to handler; its own lines go to log. The result (nullptr when off) must
// outlive the data thread.
std::unique_ptr<RowerPeripheral> startBluetooth(const std::optional<std::string>& option,
                                                SettingsStore& store,
                                                Velmor::WebSocketHandler& handler,
                                                std::ostream& startLog, std::ostream& log);

}  // namespace kelvane
