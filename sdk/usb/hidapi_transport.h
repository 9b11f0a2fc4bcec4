// The HID transport over hidapi: Linux's hidraw back end (Debian's libhidapi-hidraw) or
// hidapi's Windows back end, compiled into the mingw build. A thin layer: each operation is
// one hidapi call, with the strings turned into UTF-8, the device claimed before it is opened
// (claimDevice below) and the reason for a failed open told apart (permission, in use,
// gone). A write waits for its time-out at most: each device's writes are done on a thread
// of its own (hidapi's write on hidraw waits as long as the monitor does not take the
// report). Threading as in hid_transport.h.
#pragma once

#include <memory>

#include "sdk/usb/hid_transport.h"

namespace kelvane::usb {

class RetiredWriters;

class HidapiTransport : public HidTransport {
 public:
  HidapiTransport();
  ~HidapiTransport() override;  // hid_exit, when start() ran hid_init

  bool start(std::string* error) override;
  std::vector<HidDeviceInfo> enumerate(std::uint16_t vendorId) override;
  std::unique_ptr<HidDevice> open(const std::string& path, HidOpenError* error) override;

 private:
  bool started_ = false;
  // Writers of closed devices whose last write may still be going (hidapi_transport.cpp).
  std::shared_ptr<RetiredWriters> retired_;
};

// The reason a hid_open_path of path failed, from the system (per platform: posix/,
// win32/) and hidapi's own error text.
HidOpenFailure classifyOpenFailure(const std::string& path, const std::string& hidapiError);

// What keeps a device to this program besides hidapi's handle, for as long as it is open.
class DeviceClaim {
 public:
  DeviceClaim() = default;
  DeviceClaim(const DeviceClaim&) = delete;
  DeviceClaim& operator=(const DeviceClaim&) = delete;
  virtual ~DeviceClaim() = default;  // lets the device go
};

// Claims the device at path before hidapi opens it (per platform):
//  - Linux: hidraw lets any number of programs open a node. An exclusive advisory lock
//    (flock) on the node keeps a second Kelvane program off a monitor that one serves; other
//    programs do not ask for the lock and are not kept off.
//  - Windows: hidapi's open, refused shared access by a program that holds the monitor (the
//    maker's own software), retries without access rights and succeeds, and its first read
//    then fails as if the monitor were unplugged. So the path is probed for shared read and
//    write access first: refused means in use by another program. A named mutex per path in
//    the session keeps a second Kelvane program off.
// nullptr with the reason in *error when the device is in use or cannot be reached.
std::unique_ptr<DeviceClaim> claimDevice(const std::string& path, HidOpenError* error);

}  // namespace kelvane::usb
