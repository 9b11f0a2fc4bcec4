#include "sdk/usb/hidapi_transport.h"

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread.h"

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

}  // namespace

// One device's hidapi handle and the thread that writes to it. hidapi's write on hidraw waits
// until the monitor takes the report (the kernel gives up after 5 s); on Windows it waits up
// to 1 s. So each write is done on the device's writer thread, and the caller waits for it no
// longer than its time-out. While a write has not ended, nothing else touches the handle
// (hidapi's handle is used by one thread at a time): reads wait for it, then find nothing.
// The writer closes the handle (and lets the claim go) when it is told to end.
class DeviceWriter {
 public:
  DeviceWriter(hid_device* device, std::unique_ptr<DeviceClaim> claim)
      : device_(device), claim_(std::move(claim)), thread_([this] { run(); }) {}
  ~DeviceWriter() { thread_.join(); }  // call close() first

  int write(const std::uint8_t* report, std::size_t length, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    // A write that did not end in its time is still going: this one waits for it too.
    if (!changed_.wait_until(lock, deadline, [this] { return written_ == asked_; })) return 0;
    report_.assign(report, report + length);
    const std::uint64_t mine = ++asked_;
    changed_.notify_all();
    if (!changed_.wait_until(lock, deadline, [&] { return written_ == mine; })) return 0;
    return result_;
  }

  int read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [this] { return written_ == asked_; })) return 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return hid_read_timeout(device_, buffer, capacity,
                            static_cast<int>(std::max<long long>(left.count(), 0)));
  }

  // Tells the writer to close the handle once a write in flight has ended; returns at once.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return written_ != asked_ || closing_; });
      if (written_ == asked_) break;  // closing, nothing left to write
      const std::uint64_t asked = asked_;
      const std::vector<std::uint8_t> report = report_;
      lock.unlock();
      const int written = hid_write(device_, report.data(), report.size());
      lock.lock();
      result_ = written;
      written_ = asked;
      changed_.notify_all();
    }
    lock.unlock();
    hid_close(device_);
    claim_.reset();
    lock.lock();
    closed_ = true;
  }

  hid_device* const device_;
  std::unique_ptr<DeviceClaim> claim_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  std::vector<std::uint8_t> report_;
  std::uint64_t asked_ = 0;    // writes asked for
  std::uint64_t written_ = 0;  // writes ended; result_ is the latest one's
  int result_ = 0;
  bool closing_ = false;
  bool closed_ = false;
  Thread thread_;  // last: runs run() on the fields above
};

// The transport's writers of closed devices whose write may still be going: joined once they
// have closed their handle, at the latest when the transport ends.
class RetiredWriters {
 public:
  void add(std::unique_ptr<DeviceWriter> writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    writer->close();
    writers_.push_back(std::move(writer));
    // Those that have closed are joined now (at once: their thread has ended).
    writers_.erase(
        std::remove_if(writers_.begin(), writers_.end(),
                       [](const std::unique_ptr<DeviceWriter>& w) { return w->closed(); }),
        writers_.end());
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    writers_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<DeviceWriter>> writers_;
};

namespace {

class HidapiDevice : public HidDevice {
 public:
  HidapiDevice(hid_device* device, std::unique_ptr<DeviceClaim> claim,
               std::shared_ptr<RetiredWriters> retired)
      : writer_(std::make_unique<DeviceWriter>(device, std::move(claim))),
        retired_(std::move(retired)) {}
  // The handle is closed by its writer, after a write still in flight (then the claim goes);
  // the device's user does not wait for that.
  ~HidapiDevice() override { retired_->add(std::move(writer_)); }
  int write(const std::uint8_t* report, std::size_t length, int timeoutMs) override {
    return writer_->write(report, length, timeoutMs);
  }
  int read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    return writer_->read(buffer, capacity, timeoutMs);
  }

 private:
  std::unique_ptr<DeviceWriter> writer_;
  std::shared_ptr<RetiredWriters> retired_;
};

}  // namespace

HidapiTransport::HidapiTransport() : retired_(std::make_shared<RetiredWriters>()) {}

HidapiTransport::~HidapiTransport() {
  retired_->clear();  // every device is closed by now (none outlives the transport)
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
    return std::make_unique<HidapiDevice>(device, std::move(claim), retired_);
  }
  error->text = utf8Of(hid_error(nullptr));
  error->failure = classifyOpenFailure(path, error->text);
  return nullptr;
}

}  // namespace kelvane::usb
