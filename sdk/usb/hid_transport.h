// The HID transport seam under the USB backend: enumerate the HID devices of a vendor, open
// one by path, write an output report, read an input report with a time-out, close (by
// destroying the device). The program uses the hidapi layer (hidapi_transport.h); tests put
// a fake bus here, because nothing on a build machine can create a real HID device.
//
// Reports carry their report id as the first byte, both ways. Threads: start, enumerate and
// open are called one at a time (the USB backend serialises them); each device is used by
// one thread at a time, but different devices may be read and written at the same time from
// different threads, and while the transport enumerates or opens another. A device must not
// outlive its transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvane::usb {

struct HidDeviceInfo {
  std::string path;  // what open() takes; the operating system's name for the interface
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string serialNumber;  // UTF-8, as are the two strings below; empty when unknown
  std::string manufacturer;
  std::string product;
};

// Why open() gave no device.
enum class HidOpenFailure {
  None,
  PermissionDenied,  // the user may not open the device (Linux: no udev rule)
  InUse,             // another program holds the device exclusively
  NotFound,          // the path names no device (unplugged since enumeration)
  Other,
};

struct HidOpenError {
  HidOpenFailure failure = HidOpenFailure::None;
  std::string text;  // the system's own words, for the log
};

class HidDevice {
 public:
  HidDevice() = default;
  HidDevice(const HidDevice&) = delete;
  HidDevice& operator=(const HidDevice&) = delete;
  virtual ~HidDevice() = default;  // closes the device

  // Writes one output report (report id first), waiting at most timeoutMs for it to
  // complete. Returns the bytes written (a back end may report the padded length), 0 when
  // the write did not complete in time (the monitor does not take reports; the write may
  // still complete later), or -1 when the device is gone or the write failed.
  virtual int write(const std::uint8_t* report, std::size_t length, int timeoutMs) = 0;
  // Reads one input report (report id first) into buffer, waiting at most timeoutMs (0: do
  // not wait). Returns its length, 0 on time-out, -1 when the device is gone.
  virtual int read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) = 0;
};

class HidTransport {
 public:
  HidTransport() = default;
  HidTransport(const HidTransport&) = delete;
  HidTransport& operator=(const HidTransport&) = delete;
  virtual ~HidTransport() = default;

  // Starts the transport; false with the reason in *error when it cannot work at all.
  virtual bool start(std::string* error) = 0;
  // The attached HID devices of vendorId, in the system's order.
  virtual std::vector<HidDeviceInfo> enumerate(std::uint16_t vendorId) = 0;
  // Opens the device at path; nullptr with the reason in *error.
  virtual std::unique_ptr<HidDevice> open(const std::string& path, HidOpenError* error) = 0;
};

}  // namespace kelvane::usb
