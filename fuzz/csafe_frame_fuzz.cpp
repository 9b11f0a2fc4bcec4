// Fuzz target: bytes from a monitor through the CSAFE frame reader and through the USB
// backend's reading of replies.
//
// The whole input is read as one report: a frame found must unstuff to contents no longer
// than the input and frame again to a frame that reads back to the same contents. Then the
// input is a stream of input reports for the backend (each a length byte and that many bytes)
// answering a few of the monitor layer's frames; the device is gone when the stream ends, so
// every exchange ends without waiting. The response array is checked against its capacity.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sdk/usb/csafe_frame.h"
#include "sdk/usb/usb_ergometer.h"

namespace {

using namespace kelvane::usb;

using kelvane::fuzz::Input;

class InputDevice : public HidDevice {
 public:
  explicit InputDevice(Input& input) : input_(input) {}
  int write(const std::uint8_t*, std::size_t length, int) override {
    return input_.empty() ? -1 : static_cast<int>(length);
  }
  int read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    if (input_.empty()) return -1;
    // Zero-time reads (the drain) find nothing waiting half the time.
    if (timeoutMs == 0 && (input_.next() & 1)) return 0;
    const std::size_t n = std::min<std::size_t>(input_.next(), capacity);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = input_.next();
    return static_cast<int>(n);
  }

 private:
  Input& input_;
};

class InputTransport : public HidTransport {
 public:
  explicit InputTransport(Input& input) : input_(input) {}
  bool start(std::string*) override { return true; }
  std::vector<HidDeviceInfo> enumerate(std::uint16_t) override {
    HidDeviceInfo info;
    info.path = "fuzz";
    info.vendorId = kVendorId;
    info.serialNumber = "1";
    info.product = "Concept2 Performance Monitor 5 (PM5)";
    return {info};
  }
  std::unique_ptr<HidDevice> open(const std::string&, HidOpenError*) override {
    return std::make_unique<InputDevice>(input_);
  }

 private:
  Input& input_;
};

void checkFrameReader(const std::uint8_t* data, std::size_t size) {
  static FrameContents contents;
  std::size_t end = 0;
  if (readFrame(data, size, &contents, &end) != FrameError::None) return;
  if (contents.length == 0 || contents.length > size || end > size) std::abort();
  FrameBytes frame;
  if (!buildFrame(contents.bytes, contents.length, &frame)) return;  // longer than 120 bytes
  static FrameContents again;
  if (readFrame(frame.bytes, frame.length, &again) != FrameError::None) std::abort();
  if (again.length != contents.length ||
      std::memcmp(again.bytes, contents.bytes, contents.length) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkFrameReader(data, size);

  Input input(data, size);
  InputTransport transport(input);
  UsbSettings settings;
  settings.frameGap = std::chrono::milliseconds(0);
  // No sleeping on a "not ready" from the input: the input's end ends every exchange.
  settings.backoffFirst = std::chrono::milliseconds(0);
  settings.backoffMost = std::chrono::milliseconds(0);
  UsbErgometer backend(transport, settings, [](const std::string&) {});
  backend.ddiInit();
  backend.csafeInitProtocol(1000);
  std::uint16_t count = 0;
  backend.discoverPm3s("Concept2 Performance Monitor 5 (PM5)", 0, &count);
  static const std::vector<std::uint32_t> frames[] = {
      {0x1A, 1, 0xBF}, {0x1A, 3, 0x6B, 1, 0x20}, {0x1A, 3, 0xC1, 0xA3, 0xA0, 0xA6, 0xB4}, {0x81}};
  for (int round = 0; round < 8 && !input.empty(); ++round) {
    const std::vector<std::uint32_t>& frame = frames[round % 4];
    std::uint32_t command[64];
    std::copy(frame.begin(), frame.end(), command);
    std::uint32_t response[65];
    response[64] = 0xC0FFEEu;  // a guard just past the 64 elements
    const std::uint16_t capacity = static_cast<std::uint16_t>(round % 2 ? 64 : 10);
    std::uint16_t length = capacity;
    if (backend.csafeCommand(0, static_cast<std::uint16_t>(frame.size()), command, &length,
                             response) == 0 &&
        length > capacity) {
      std::abort();
    }
    if (response[64] != 0xC0FFEEu) std::abort();
    if (backend.monitors().empty()) std::abort();
    backend.discoverPm3s("Concept2 Performance Monitor 5 (PM5)", 0, &count);
  }
  return 0;
}
