// BluezRower: the rower offered through BlueZ's D-Bus API on the system bus (which
// DBUS_SYSTEM_BUS_ADDRESS may point elsewhere): a GATT application with the Fitness Machine
// Service and an LE advertisement, both registered with the first adapter that has
// GattManager1 and LEAdvertisingManager1, again whenever org.bluez returns to the bus.
//
// Every call to BlueZ is asynchronous: bluetoothd reads our objects back (GetManagedObjects,
// GetAll) before it answers RegisterApplication and RegisterAdvertisement, so a blocking call
// from our own loop would wait for itself.
//
// Threads: the constructor starts the peripheral's thread, which owns the bus connection and
// runs an sd-event loop (the bus, a wake-up eventfd, the notification timer). The view is
// filled on the data thread and wakes the loop through the eventfd. The destructor stops the
// loop and joins the thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "bluetooth/control_point.h"
#include "bluetooth/rower_data.h"
#include "bluetooth/rower_peripheral.h"
#include "bluetooth/rower_view.h"

namespace kelvane {

class BluezRower : public RowerPeripheral {
 public:
  BluezRower(const BluetoothSettings& settings, std::ostream& log);
  ~BluezRower() override;

  MonitorRecordObserver& recordObserver() override { return view_; }

  // One exported characteristic (public for the D-Bus callbacks' sake). Loop thread only.
  struct Characteristic {
    BluezRower* owner = nullptr;
    std::string path;
    const char* uuid = "";
    std::vector<const char*> flags;
    BluetoothValue value;
    bool notifying = false;
  };

  // The D-Bus callbacks (bluez_rower_objects.cpp and bluez_rower.cpp), on the loop thread.
  int readValue(Characteristic& characteristic, sd_bus_message* call, sd_bus_error* error);
  int writeValue(Characteristic& characteristic, sd_bus_message* call, sd_bus_error* error);
  int setNotifying(Characteristic& characteristic, bool on, sd_bus_message* call);
  const std::string& servicePath() const { return servicePath_; }
  const std::string& localName() const { return settings_.localName; }
  void advertisementReleased();

 private:
  void run();
  bool exportObjects();
  int watchBluez();
  void lookUpAdapter();
  void onManagedObjects(sd_bus_message* reply);
  void registerWith(const std::string& adapter);
  void onRegistered(bool application, sd_bus_message* reply);
  void onNameOwnerChanged(sd_bus_message* signal);
  void bluezLeft();
  void retryLater();
  void onWake();
  void onTick();
  void sendValue(Characteristic& characteristic, const BluetoothValue& value);
  // Writes line to the log unless it is the state the log already shows.
  void noteState(const std::string& line);
  std::string monitorText() const;

  static int onWakeEvent(sd_event_source*, int, std::uint32_t, void* self);
  static int onTickEvent(sd_event_source*, std::uint64_t, void* self);
  static int onRetryEvent(sd_event_source*, std::uint64_t, void* self);

  const BluetoothSettings settings_;
  std::ostream& log_;
  const std::string appPath_;
  const std::string servicePath_;
  const std::string advertisementPath_;

  // Written by the data thread's observer calls (through wake) and the loop; the eventfd is
  // created before the thread starts and closed after it ends.
  RowerView view_;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};

  // Loop thread only, from here on.
  ControlPoint controlPoint_;
  Characteristic feature_, rowerData_, trainingStatus_, machineStatus_, control_;
  sd_event* event_ = nullptr;
  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> objectSlots_;
  sd_bus_slot* lookupCall_ = nullptr;
  sd_bus_slot* applicationCall_ = nullptr;
  sd_bus_slot* advertisementCall_ = nullptr;
  sd_event_source* retry_ = nullptr;
  std::string adapter_;             // the adapter registered with (or being registered with)
  bool waitingForAdapter_ = false;  // BlueZ answered with no LE adapter
  bool applicationRegistered_ = false;
  bool advertisementRegistered_ = false;
  std::string loggedState_;
  std::optional<RowerValues> lastSent_;

  std::thread thread_;
};

}  // namespace kelvane
