#include "sdk/usb/hidapi_transport.h"

#include <hidapi.h>

#include <cwchar>

namespace kelvane::usb {
namespace {

// UTF-8 of a wide string from hidapi: UTF-32 on Linux, UTF-16 on Windows.
std::string utf8Of(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (const wchar_t* p = text; *p; ++p) {
    std::uint32_t c = static_cast<std::uint32_t>(*p);
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(p[1]) - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class HidapiDevice : public HidDevice {
 public:
  HidapiDevice(hid_device* device, std::unique_ptr<DeviceClaim> claim)
      : device_(device), claim_(std::move(claim)) {}
  ~HidapiDevice() override { hid_close(device_); }  // then the claim goes

  int write(const std::uint8_t* report, std::size_t length) override {
    return hid_write(device_, report, length);
  }
  int read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    return hid_read_timeout(device_, buffer, capacity, timeoutMs);
  }

 private:
  hid_device* device_;
  std::unique_ptr<DeviceClaim> claim_;
};

}  // namespace

HidapiTransport::~HidapiTransport() {
  if (started_) hid_exit();
}

bool HidapiTransport::start(std::string* error) {
  if (started_) return true;
  if (hid_init() != 0) {
    *error = "the HID library did not start: " + utf8Of(hid_error(nullptr));
    return false;
  }
  started_ = true;
  return true;
}

std::vector<HidDeviceInfo> HidapiTransport::enumerate(std::uint16_t vendorId) {
  std::vector<HidDeviceInfo> found;
  hid_device_info* list = hid_enumerate(vendorId, 0);
  for (const hid_device_info* d = list; d; d = d->next) {
    HidDeviceInfo info;
    info.path = d->path ? d->path : "";
    info.vendorId = d->vendor_id;
    info.productId = d->product_id;
    info.serialNumber = utf8Of(d->serial_number);
    info.manufacturer = utf8Of(d->manufacturer_string);
    info.product = utf8Of(d->product_string);
    found.push_back(std::move(info));
  }
  hid_free_enumeration(list);
  return found;
}

std::unique_ptr<HidDevice> HidapiTransport::open(const std::string& path, HidOpenError* error) {
  std::unique_ptr<DeviceClaim> claim = claimDevice(path, error);
  if (!claim) return nullptr;
  hid_device* device = hid_open_path(path.c_str());
  if (device) {
    // Reads wait with a time-out; hidapi's blocking mode only matters for hid_read.
    hid_set_nonblocking(device, 0);
    *error = HidOpenError{};
    return std::make_unique<HidapiDevice>(device, std::move(claim));
  }
  error->text = utf8Of(hid_error(nullptr));
  error->failure = classifyOpenFailure(path, error->text);
  return nullptr;
}

}  // namespace kelvane::usb
