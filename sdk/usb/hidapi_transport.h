// The HID transport over hidapi: Linux's hidraw back end (Debian's libhidapi-hidraw) or
// hidapi's Windows back end, compiled into the mingw build. A thin layer: each operation is
// one hidapi call, with the strings turned into UTF-8 and the reason for a failed open told
// apart (permission, in use, gone). Threading as in hid_transport.h.
#pragma once

#include "sdk/usb/hid_transport.h"

namespace kelvane::usb {

class HidapiTransport : public HidTransport {
 public:
  HidapiTransport() = default;
  ~HidapiTransport() override;  // hid_exit, when start() ran hid_init

  bool start(std::string* error) override;
  std::vector<HidDeviceInfo> enumerate(std::uint16_t vendorId) override;
  std::unique_ptr<HidDevice> open(const std::string& path, HidOpenError* error) override;

 private:
  bool started_ = false;
};

// The reason a hid_open_path of path failed, from the system (per platform: posix/,
// win32/) and hidapi's own error text.
HidOpenFailure classifyOpenFailure(const std::string& path, const std::string& hidapiError);

}  // namespace kelvane::usb
