// BluezRower's exported objects: the GATT application (an ObjectManager over one service and
// its five characteristics) and the LE advertisement, as BlueZ's gatt-api.txt and
// advertising-api.txt describe them, with the answers to bluetoothd's calls.
#include <cstring>
#include <string>

#include "bluetooth/ftms_protocol.h"
#include "bluetooth/linux/bluez_rower.h"

namespace kelvane {
namespace {

using Characteristic = BluezRower::Characteristic;

constexpr const char* kServiceInterface = "org.bluez.GattService1";
constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";
constexpr const char* kAdvertisementInterface = "org.bluez.LEAdvertisement1";

// The options bluetoothd passes to ReadValue and WriteValue (a{sv}) that we act on.
struct AccessOptions {
  std::string device;
  std::uint16_t offset = 0;
};

int readOptions(sd_bus_message* m, AccessOptions* out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
    if (std::strcmp(key, "device") == 0 && contents && std::strcmp(contents, "o") == 0) {
      const char* device = nullptr;
      if ((r = sd_bus_message_read(m, "v", "o", &device)) < 0) return r;
      out->device = device;
    } else if (std::strcmp(key, "offset") == 0 && contents && std::strcmp(contents, "q") == 0) {
      if ((r = sd_bus_message_read(m, "v", "q", &out->offset)) < 0) return r;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

Characteristic& characteristicOf(void* userdata) {
  return *static_cast<Characteristic*>(userdata);
}

int appendValue(sd_bus_message* reply, const BluetoothValue& value, std::size_t from = 0) {
  return sd_bus_message_append_array(reply, 'y', value.data() + from, value.size() - from);
}

// --- GattService1 ---

int serviceUuid(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
  return sd_bus_message_append(reply, "s", ftms::kServiceUuid);
}

int servicePrimary(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}

int serviceIncludes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
  return sd_bus_message_append(reply, "ao", 0);
}

// --- GattCharacteristic1 ---

int characteristicUuid(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                       void* userdata, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", characteristicOf(userdata).uuid);
}

int characteristicService(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void* userdata, sd_bus_error*) {
  return sd_bus_message_append(reply, "o", characteristicOf(userdata).owner->servicePath().c_str());
}

int characteristicFlags(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*) {
  int r = sd_bus_message_open_container(reply, 'a', "s");
  for (const char* flag : characteristicOf(userdata).flags) {
    if (r >= 0) r = sd_bus_message_append(reply, "s", flag);
  }
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

int characteristicValue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*) {
  return appendValue(reply, characteristicOf(userdata).value);
}

int characteristicNotifying(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", characteristicOf(userdata).notifying);
}

int readValueCall(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  Characteristic& c = characteristicOf(userdata);
  return c.owner->readValue(c, m, error);
}

int writeValueCall(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  Characteristic& c = characteristicOf(userdata);
  return c.owner->writeValue(c, m, error);
}

int startNotifyCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Characteristic& c = characteristicOf(userdata);
  return c.owner->setNotifying(c, true, m);
}

int stopNotifyCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Characteristic& c = characteristicOf(userdata);
  return c.owner->setNotifying(c, false, m);
}

// The peer confirmed an indication: nothing waits for it.
int confirmCall(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

// --- LEAdvertisement1 ---

int advertisementType(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "peripheral");
}

int advertisementServiceUuids(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 1, ftms::kServiceShortUuid);
}

int advertisementServiceData(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void*, sd_bus_error*) {
  const std::uint8_t data[] = {ftms::kMachineAvailable,
                               static_cast<std::uint8_t>(ftms::kMachineTypeRower & 0xFF),
                               static_cast<std::uint8_t>(ftms::kMachineTypeRower >> 8)};
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_open_container(reply, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(reply, "s", ftms::kServiceShortUuid);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "ay");
  if (r >= 0) r = sd_bus_message_append_array(reply, 'y', data, sizeof data);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

int advertisementLocalName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", static_cast<BluezRower*>(userdata)->localName().c_str());
}

int releaseCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
  static_cast<BluezRower*>(userdata)->advertisementReleased();
  return sd_bus_reply_method_return(m, "");
}

// sd-bus's vtable macros are C designated initialisers, which C++17 takes as an extension.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

const sd_bus_vtable kServiceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", serviceUuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", servicePrimary, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Includes", "ao", serviceIncludes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kCharacteristicVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ReadValue", "a{sv}", "ay", readValueCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("WriteValue", "aya{sv}", "", writeValueCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartNotify", "", "", startNotifyCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopNotify", "", "", stopNotifyCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Confirm", "", "", confirmCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("UUID", "s", characteristicUuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", characteristicService, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", characteristicFlags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Value", "ay", characteristicValue, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Notifying", "b", characteristicNotifying, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kAdvertisementVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Release", "", "", releaseCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Type", "s", advertisementType, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ServiceUUIDs", "as", advertisementServiceUuids, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ServiceData", "a{sv}", advertisementServiceData, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("LocalName", "s", advertisementLocalName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

#pragma GCC diagnostic pop

}  // namespace

bool BluezRower::exportObjects() {
  auto add = [this](sd_bus_slot** slot) {
    objectSlots_.push_back(*slot);
    return true;
  };
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_manager(bus_, &slot, appPath_.c_str()) < 0 || !add(&slot)) return false;
  if (sd_bus_add_object_vtable(bus_, &slot, servicePath_.c_str(), kServiceInterface, kServiceVtable,
                               this) < 0 ||
      !add(&slot)) {
    return false;
  }
  for (Characteristic* c : {&feature_, &rowerData_, &trainingStatus_, &machineStatus_, &control_}) {
    if (sd_bus_add_object_vtable(bus_, &slot, c->path.c_str(), kCharacteristicInterface,
                                 kCharacteristicVtable, c) < 0 ||
        !add(&slot)) {
      return false;
    }
  }
  return sd_bus_add_object_vtable(bus_, &slot, advertisementPath_.c_str(), kAdvertisementInterface,
                                  kAdvertisementVtable, this) >= 0 &&
         add(&slot);
}

namespace {
bool has(const Characteristic& c, const char* flag) {
  for (const char* f : c.flags) {
    if (std::strcmp(f, flag) == 0) return true;
  }
  return false;
}
}  // namespace

int BluezRower::readValue(Characteristic& c, sd_bus_message* call, sd_bus_error* error) {
  AccessOptions options;
  if (readOptions(call, &options) < 0) {
    return sd_bus_error_set(error, "org.bluez.Error.InvalidArguments", "Invalid arguments");
  }
  if (!has(c, "read"))
    return sd_bus_error_set(error, "org.bluez.Error.NotPermitted", "Not readable");
  if (options.offset > c.value.size()) {
    return sd_bus_error_set(error, "org.bluez.Error.InvalidOffset", "Invalid offset");
  }
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = appendValue(reply, c.value, options.offset);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int BluezRower::writeValue(Characteristic& c, sd_bus_message* call, sd_bus_error* error) {
  const void* data = nullptr;
  std::size_t size = 0;
  AccessOptions options;
  if (sd_bus_message_read_array(call, 'y', &data, &size) < 0 || readOptions(call, &options) < 0) {
    return sd_bus_error_set(error, "org.bluez.Error.InvalidArguments", "Invalid arguments");
  }
  if (&c != &control_)
    return sd_bus_error_set(error, "org.bluez.Error.NotPermitted", "Not writable");
  if (options.offset != 0) {
    return sd_bus_error_set(error, "org.bluez.Error.InvalidOffset", "Invalid offset");
  }
  if (size == 0) {
    return sd_bus_error_set(error, "org.bluez.Error.InvalidValueLength", "No op code");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const BluetoothValue response =
      controlPoint_.write(BluetoothValue(bytes, bytes + size), options.device);
  const int r = sd_bus_reply_method_return(call, "");
  // The write's answer goes out after the write's reply, as an indication.
  sendValue(control_, response);
  return r;
}

int BluezRower::setNotifying(Characteristic& c, bool on, sd_bus_message* call) {
  if (!has(c, "notify") && !has(c, "indicate")) {
    return sd_bus_reply_method_errorf(call, "org.bluez.Error.NotSupported",
                                      "Neither notify nor indicate");
  }
  const bool changed = c.notifying != on;
  c.notifying = on;
  // The client that held control let go of its indications: it is gone.
  if (!on && &c == &control_) controlPoint_.releaseControl();
  const int r = sd_bus_reply_method_return(call, "");
  if (changed) {
    sd_bus_emit_properties_changed(bus_, c.path.c_str(), kCharacteristicInterface, "Notifying",
                                   nullptr);
  }
  if (on && &c == &rowerData_) onTick();  // the first values at once
  return r;
}

}  // namespace kelvane
