#include "app/bluetooth_peripheral.h"

#include <stdexcept>

#include "app/host_name.h"
#include "base/ascii_text.h"
#include "service/web_socket_handler.h"

namespace kelvane {

bool parseBluetoothDevice(const std::string& text, std::optional<int>* device) {
  const std::string trimmed(trimAsciiSpace(text));
  if (trimmed == "off") {
    device->reset();
    return true;
  }
  if (trimmed.empty() || trimmed.size() > 3) return false;
  int value = 0;
  for (char c : trimmed) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxBluetoothDevice) return false;
  *device = value;
  return true;
}

std::string rowerLocalName(const std::string& station, int deviceNr) {
  const std::string suffix = " " + std::to_string(deviceNr);
  std::string name;
  for (char c : station) {
    if (name.size() + suffix.size() >= kMaxLocalNameBytes) break;
    name += (c >= 0x21 && c <= 0x7E) ? c : '-';
  }
  return (name.empty() ? std::string("Kelvane") : name) + suffix;
}

std::optional<BluetoothSettings> loadBluetooth(const std::optional<std::string>& option,
                                               SettingsStore& store, const std::string& station) {
  const std::optional<std::string> stored = store.readText(kBluetoothSettingName);
  const std::optional<std::string>& text = option ? option : stored;
  if (!text) return std::nullopt;
  std::optional<int> device;
  if (!parseBluetoothDevice(*text, &device)) {
    throw std::runtime_error((option ? std::string("--bluetooth")
                                     : std::string("the setting ") + kBluetoothSettingName) +
                             " cannot be used: it takes off or a device number from 0 to " +
                             std::to_string(kMaxBluetoothDevice));
  }
  if (!device) return std::nullopt;
  BluetoothSettings settings;
  settings.deviceNr = *device;
  settings.localName = rowerLocalName(station, *device);
  if (std::optional<std::uint32_t> rate = store.readNumber(kBluetoothRateSettingName)) {
    if (*rate < 1 || *rate > 4) {
      throw std::runtime_error(std::string("the setting ") + kBluetoothRateSettingName +
                               " cannot be used: it takes 1 to 4 notifications a second");
    }
    settings.notificationsPerSecond = static_cast<int>(*rate);
  }
  return settings;
}

std::unique_ptr<RowerPeripheral> startBluetooth(const std::optional<std::string>& option,
                                                SettingsStore& store,
                                                Velmor::WebSocketHandler& handler,
                                                std::ostream& startLog, std::ostream& log) {
  const std::optional<BluetoothSettings> settings = loadBluetooth(option, store, hostStationName());
  if (!settings) return nullptr;
  if (bluetoothAvailable()) {
    startLog << "Bluetooth: offering monitor " << settings->deviceNr << " as the rower \""
             << settings->localName << "\" (Fitness Machine Service), "
             << settings->notificationsPerSecond << " Rower Data a second\n"
             << std::flush;
  }
  // A build without Bluetooth says so once, among the start's lines.
  std::unique_ptr<RowerPeripheral> peripheral =
      startRowerPeripheral(*settings, bluetoothAvailable() ? log : startLog);
  if (peripheral) handler.addRecordObserver(&peripheral->recordObserver(), "");
  return peripheral;
}

}  // namespace kelvane
