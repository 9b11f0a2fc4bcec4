#include "bluetooth/linux/bluez_rower.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "bluetooth/ftms_protocol.h"

namespace kelvane {
namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kGattManager = "org.bluez.GattManager1";
constexpr const char* kAdvertisingManager = "org.bluez.LEAdvertisingManager1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
// How late the notification timer may fire: a small share of the shortest period (250 ms).
constexpr std::uint64_t kTickAccuracyUsec = 1000;

// The error's name and text as one piece of a log line.
std::string errorText(const sd_bus_error* error) {
  std::string text = error && error->name ? error->name : "unknown error";
  if (error && error->message && *error->message) text += std::string(" (") + error->message + ")";
  return text;
}

// Whether an error means nobody owns org.bluez (no bluetoothd).
bool isBluezMissing(const sd_bus_error* error) {
  return sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// The paths of reply's a{oa{sa{sv}}} that have every interface of wanted, in order.
std::vector<std::string> objectsWith(sd_bus_message* reply, const std::set<std::string>& wanted) {
  std::vector<std::string> found;
  if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") < 0) return found;
  while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
    const char* path = nullptr;
    std::set<std::string> interfaces;
    if (sd_bus_message_read(reply, "o", &path) < 0) break;
    if (sd_bus_message_enter_container(reply, 'a', "{sa{sv}}") < 0) break;
    while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0) {
      const char* interface = nullptr;
      if (sd_bus_message_read(reply, "s", &interface) < 0) return found;
      interfaces.insert(interface);
      sd_bus_message_skip(reply, "a{sv}");
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_exit_container(reply);
    sd_bus_message_exit_container(reply);
    bool all = true;
    for (const std::string& name : wanted) all = all && interfaces.count(name);
    if (all) found.push_back(path);
  }
  return found;
}

}  // namespace

BluezRower::BluezRower(const BluetoothSettings& settings, std::ostream& log)
    : settings_(settings),
      log_(log),
      appPath_("/org/kelvane/rower" + std::to_string(settings.deviceNr)),
      servicePath_(appPath_ + "/service0"),
      advertisementPath_("/org/kelvane/advertisement" + std::to_string(settings.deviceNr)),
      view_(settings.deviceNr,
            [this] {
              // A full counter (never in practice) already means "wake up".
              const std::uint64_t one = 1;
              [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
            }),
      controlPoint_(view_) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto define = [this](Characteristic& c, const char* name, const char* uuid,
                       std::vector<const char*> flags) {
    c.owner = this;
    c.path = servicePath_ + "/" + name;
    c.uuid = uuid;
    c.flags = std::move(flags);
  };
  define(feature_, "feature", ftms::kFeatureUuid, {"read"});
  define(rowerData_, "rower_data", ftms::kRowerDataUuid, {"notify"});
  define(trainingStatus_, "training_status", ftms::kTrainingStatusUuid, {"read", "notify"});
  define(machineStatus_, "machine_status", ftms::kMachineStatusUuid, {"notify"});
  define(control_, "control_point", ftms::kControlPointUuid, {"write", "indicate"});
  // The monitor relays a chest strap's heart rate; Rower Data carries it while one is known.
  feature_.value = featureValue(true);
  trainingStatus_.value = trainingStatusValue(view_.trainingStatus());
  thread_ = std::thread([this] { run(); });
}

BluezRower::~BluezRower() {
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(wakeFd_);
}

std::string BluezRower::monitorText() const {
  return "monitor " + std::to_string(settings_.deviceNr);
}

void BluezRower::noteState(const std::string& line) {
  if (line == loggedState_) return;
  loggedState_ = line;
  log_ << "Bluetooth: " << line << "\n" << std::flush;
}

void BluezRower::run() {
  if (sd_event_new(&event_) < 0) {
    noteState("cannot start its event loop; " + monitorText() + " is not offered");
    return;
  }
  const int opened = sd_bus_open_system(&bus_);
  if (opened < 0) {
    noteState(std::string("no system bus (") + std::strerror(-opened) + "): " + monitorText() +
              " is not offered as a rower; everything else goes on");
    sd_event_unref(event_);
    return;
  }
  sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL);
  sd_event_add_io(event_, nullptr, wakeFd_, EPOLLIN, &BluezRower::onWakeEvent, this);
  // The tick's accuracy is kept by every later set_time_relative. sd-event's default (0 asks
  // for it) is 250 ms: at four a second that let it put each tick off by a whole period, to
  // the next 250 ms step after the earliest time, so that Rower Data went out every 500 ms.
  sd_event_add_time_relative(event_, nullptr, CLOCK_MONOTONIC, 0, kTickAccuracyUsec,
                             &BluezRower::onTickEvent, this);
  if (!exportObjects() || watchBluez() < 0) {
    noteState("cannot export the rower's objects on the system bus; " + monitorText() +
              " is not offered");
  } else {
    sd_event_loop(event_);
  }
  for (sd_bus_slot* slot : objectSlots_) sd_bus_slot_unref(slot);
  sd_bus_slot_unref(lookupCall_);
  sd_bus_slot_unref(applicationCall_);
  sd_bus_slot_unref(advertisementCall_);
  sd_event_source_unref(retry_);
  // BlueZ drops the application and the advertisement when our connection leaves the bus.
  sd_bus_flush_close_unref(bus_);
  sd_event_unref(event_);
}

int BluezRower::watchBluez() {
  // bluetoothd (re)started or gone; an adapter plugged in. The lookup starts once the first
  // match is in place, so a bluetoothd that starts in between is not missed.
  static constexpr const char* kOwnerRule =
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='org.bluez'";
  static constexpr const char* kAddedRule =
      "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
      "member='InterfacesAdded'";
  sd_bus_slot* slot = nullptr;
  int result = sd_bus_add_match_async(
      bus_, &slot, kOwnerRule,
      [](sd_bus_message* m, void* self, sd_bus_error*) {
        static_cast<BluezRower*>(self)->onNameOwnerChanged(m);
        return 0;
      },
      [](sd_bus_message*, void* self, sd_bus_error*) {
        static_cast<BluezRower*>(self)->lookUpAdapter();
        return 0;
      },
      this);
  if (result < 0) return result;
  objectSlots_.push_back(slot);
  result = sd_bus_add_match_async(
      bus_, &slot, kAddedRule,
      [](sd_bus_message*, void* self, sd_bus_error*) {
        // Devices come and go all the time while BlueZ scans: only a rower still waiting
        // for an adapter looks again.
        auto* rower = static_cast<BluezRower*>(self);
        if (rower->waitingForAdapter_) rower->lookUpAdapter();
        return 0;
      },
      nullptr, this);
  if (result >= 0) objectSlots_.push_back(slot);
  return result;
}

void BluezRower::lookUpAdapter() {
  if (lookupCall_ || applicationCall_ || advertisementCall_) return;  // one attempt at a time
  sd_bus_call_method_async(
      bus_, &lookupCall_, kBluez, "/", kObjectManager, "GetManagedObjects",
      [](sd_bus_message* reply, void* self, sd_bus_error*) {
        auto* rower = static_cast<BluezRower*>(self);
        rower->lookupCall_ = sd_bus_slot_unref(rower->lookupCall_);
        rower->onManagedObjects(reply);
        return 0;
      },
      this, "");
}

void BluezRower::onManagedObjects(sd_bus_message* reply) {
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    if (isBluezMissing(error)) {
      noteState("BlueZ (org.bluez) is not on the system bus: " + monitorText() +
                " is offered as a rower once bluetoothd runs; everything else goes on");
    } else {
      noteState("BlueZ cannot be asked for its adapters: " + errorText(error) + "; " +
                monitorText() + " is not offered (asked again in a while)");
      retryLater();
    }
    return;
  }
  const std::vector<std::string> adapters = objectsWith(reply, {kGattManager, kAdvertisingManager});
  waitingForAdapter_ = adapters.empty();
  if (adapters.empty()) {
    noteState("BlueZ has no Bluetooth LE adapter: " + monitorText() +
              " is offered as a rower once one appears");
    return;
  }
  registerWith(adapters.front());
}

void BluezRower::registerWith(const std::string& adapter) {
  if (adapter != adapter_) applicationRegistered_ = advertisementRegistered_ = false;
  adapter_ = adapter;
  auto reply = [](bool application) {
    return application ? +[](sd_bus_message* m, void* self, sd_bus_error*) {
      static_cast<BluezRower*>(self)->onRegistered(true, m);
      return 0;
    }
                       : +[](sd_bus_message* m, void* self, sd_bus_error*) {
                           static_cast<BluezRower*>(self)->onRegistered(false, m);
                           return 0;
                         };
  };
  // Empty option dictionaries: BlueZ defines none we need.
  if (!applicationRegistered_) {
    sd_bus_call_method_async(bus_, &applicationCall_, kBluez, adapter.c_str(), kGattManager,
                             "RegisterApplication", reply(true), this, "oa{sv}", appPath_.c_str(),
                             0);
  }
  if (!advertisementRegistered_) {
    sd_bus_call_method_async(bus_, &advertisementCall_, kBluez, adapter.c_str(),
                             kAdvertisingManager, "RegisterAdvertisement", reply(false), this,
                             "oa{sv}", advertisementPath_.c_str(), 0);
  }
}

void BluezRower::onRegistered(bool application, sd_bus_message* reply) {
  sd_bus_slot*& call = application ? applicationCall_ : advertisementCall_;
  call = sd_bus_slot_unref(call);
  bool& registered = application ? applicationRegistered_ : advertisementRegistered_;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (!error || sd_bus_error_has_name(error, "org.bluez.Error.AlreadyExists")) {
    registered = true;
  } else if (isBluezMissing(error)) {
    return;  // gone in between: NameOwnerChanged brings it back
  } else {
    noteState(std::string("BlueZ refused the rower's ") +
              (application ? "GATT application" : "advertisement") + " on " + adapter_ + ": " +
              errorText(error) + "; asked again in a while");
    retryLater();
    return;
  }
  if (applicationRegistered_ && advertisementRegistered_) {
    noteState(monitorText() + " is offered as the rower \"" + settings_.localName + "\" on " +
              adapter_);
  }
}

void BluezRower::retryLater() {
  if (retry_) {
    sd_event_source_set_time_relative(retry_, settings_.retryAfter.count() * 1000);
    sd_event_source_set_enabled(retry_, SD_EVENT_ONESHOT);
    return;
  }
  sd_event_add_time_relative(event_, &retry_, CLOCK_MONOTONIC, settings_.retryAfter.count() * 1000,
                             0, &BluezRower::onRetryEvent, this);
}

int BluezRower::onRetryEvent(sd_event_source*, std::uint64_t, void* self) {
  static_cast<BluezRower*>(self)->lookUpAdapter();
  return 0;
}

void BluezRower::onNameOwnerChanged(sd_bus_message* signal) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) return;
  if (std::strcmp(name, kBluez) != 0) return;
  if (oldOwner && *oldOwner) bluezLeft();
  if (newOwner && *newOwner) lookUpAdapter();  // at once: bluetoothd is back
}

void BluezRower::bluezLeft() {
  // Our registrations went with it; a pending call's answer would be for the old daemon.
  lookupCall_ = sd_bus_slot_unref(lookupCall_);
  applicationCall_ = sd_bus_slot_unref(applicationCall_);
  advertisementCall_ = sd_bus_slot_unref(advertisementCall_);
  if (retry_) sd_event_source_set_enabled(retry_, SD_EVENT_OFF);
  applicationRegistered_ = advertisementRegistered_ = false;
  for (Characteristic* c : {&rowerData_, &trainingStatus_, &machineStatus_, &control_}) {
    c->notifying = false;
  }
  controlPoint_.releaseControl();
  noteState("BlueZ left the system bus: " + monitorText() + " is offered again when it returns");
}

void BluezRower::advertisementReleased() {
  // BlueZ dropped the advertisement on its own (an adapter powered off): ask again later.
  advertisementRegistered_ = false;
  retryLater();
}

int BluezRower::onWakeEvent(sd_event_source*, int fd, std::uint32_t, void* self) {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t got = ::read(fd, &count, sizeof count);
  auto* rower = static_cast<BluezRower*>(self);
  if (rower->stopping_) return sd_event_exit(rower->event_, 0);
  rower->onWake();
  return 0;
}

void BluezRower::onWake() {
  for (const BluetoothValue& event : view_.takeStatusEvents()) sendValue(machineStatus_, event);
  const BluetoothValue status = trainingStatusValue(view_.trainingStatus());
  if (status != trainingStatus_.value) sendValue(trainingStatus_, status);
}

int BluezRower::onTickEvent(sd_event_source* source, std::uint64_t, void* self) {
  auto* rower = static_cast<BluezRower*>(self);
  rower->onTick();
  const int rate = std::clamp(rower->settings_.notificationsPerSecond, 1, 4);
  sd_event_source_set_time_relative(source, 1000000 / rate);
  sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
  return 0;
}

void BluezRower::onTick() {
  if (!rowerData_.notifying) return;
  const RowerValues values = view_.values();
  for (const BluetoothValue& part : rowerDataNotifications(values)) sendValue(rowerData_, part);
  lastSent_ = values;
}

void BluezRower::sendValue(Characteristic& characteristic, const BluetoothValue& value) {
  characteristic.value = value;
  // bluetoothd turns the PropertiesChanged of Value into a notification or indication
  // while a client subscribes (after StartNotify); nobody listens otherwise.
  if (!characteristic.notifying || !bus_) return;
  sd_bus_emit_properties_changed(bus_, characteristic.path.c_str(), "org.bluez.GattCharacteristic1",
                                 "Value", nullptr);
}

}  // namespace kelvane
