// FakeBluez: a stand-in for bluetoothd's D-Bus API (org.bluez on a PrivateDbus), and the phone
// on the far side of its radio. It implements what a GATT server application and an LE
// advertiser meet in BlueZ 5.66 (doc/gatt-api.txt, doc/advertising-api.txt), the way
// bluetoothd does it:
// - "/" is an ObjectManager with one adapter, /org/bluez/hci0 (Adapter1, GattManager1,
//   LEAdvertisingManager1), or none;
// - RegisterApplication reads the application back with GetManagedObjects before it answers,
//   checks every service and characteristic (UUID, Service, Flags), and answers with
//   bluetoothd's error names and texts (InvalidArguments, AlreadyExists, Failed "No object
//   received" / "No valid service object found");
// - RegisterAdvertisement reads the advertisement back (GetManagedObjects, then GetAll),
//   checks Type and builds the advertising data and scan response as bluetoothd does for a
//   legacy advertisement (31 bytes each; the local name goes into the scan response), and
//   answers Failed "Failed to parse advertisement." when it does not fit;
// - the phone subscribes with StartNotify, hears notifications as PropertiesChanged of Value,
//   reads with ReadValue and writes with WriteValue and the options bluetoothd passes
//   (device, mtu, link, type "request").
// A reply may be delayed (a slow bluetoothd). Destroying the fake leaves the bus, as a
// bluetoothd that stops.
//
// Threads: the fake runs its own sd-event loop on its own thread; every public call may come
// from any thread and waits for the loop at most the time it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

struct FakeBluezOptions {
  bool adapter = true;         // /org/bluez/hci0 exists
  milliseconds replyDelay{0};  // between reading the object back and answering
  bool discoverable = false;   // the adapter's flags take 3 bytes of the advertising data
  // The first this many RegisterApplication calls fail as bluetoothd's do when its database
  // cannot take the service (Failed "Failed to create entry in database").
  int refuseApplications = 0;
};

struct FakeCharacteristic {
  std::string path;
  std::string service;  // its Service property
  std::vector<std::string> flags;
  bool has(const std::string& flag) const;
};

struct FakeApplication {
  std::string owner;  // the unique bus name that registered it
  std::string path;
  std::map<std::string, std::string> services;                // path -> UUID (primary ones)
  std::map<std::string, FakeCharacteristic> characteristics;  // UUID -> characteristic
};

struct FakeAdvertisement {
  std::string owner;
  std::string path;
  std::string type;
  std::vector<std::string> serviceUuids;
  std::map<std::string, Bytes> serviceData;
  std::string localName;
  std::size_t advertisingBytes = 0;  // the advertising data as bluetoothd builds it
  std::size_t scanResponseBytes = 0;
};

class FakeBluez {
 public:
  explicit FakeBluez(const std::string& busAddress, FakeBluezOptions options = {});
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  // Whether the fake owns org.bluez (false: the reason is in its log()).
  bool running() const;
  // An adapter appears (for a fake started without one), announced with InterfacesAdded.
  bool plugInAdapter(milliseconds timeout);

  // The registered application and advertisement once they are (each waits until then).
  std::optional<FakeApplication> waitForApplication(milliseconds timeout);
  std::optional<FakeAdvertisement> waitForAdvertisement(milliseconds timeout);
  // Every error the fake answered a registration with, "Name: text".
  std::vector<std::string> refusals() const;
  // Successful RegisterApplication answers since the fake started.
  int applicationRegistrations() const;

  // --- The phone (each returns "" or the D-Bus error's name) ---
  std::string startNotify(const std::string& uuid, milliseconds timeout);
  std::string stopNotify(const std::string& uuid, milliseconds timeout);
  std::string writeValue(const std::string& uuid, const Bytes& value, const std::string& device,
                         milliseconds timeout);
  std::optional<Bytes> readValue(const std::string& uuid, milliseconds timeout);
  // Every value notified or indicated on uuid since its StartNotify, oldest first.
  std::vector<Bytes> values(const std::string& uuid) const;
  // Waits until values(uuid) satisfies done.
  bool waitForValues(const std::string& uuid,
                     const std::function<bool(const std::vector<Bytes>&)>& done,
                     milliseconds timeout);

  // What happened, line by line (for a failing test's message).
  std::string log() const;

  struct Loop;

 private:
  std::unique_ptr<Loop> loop_;
};

// The phone's device object path the tests write as.
inline const std::string kPhoneDevice = "/org/bluez/hci0/dev_00_11_22_33_44_55";

}  // namespace kelvane::test
