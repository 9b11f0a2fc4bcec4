// The CPU cost of one exchange through the USB backend: the command framed and put in its
// report, the drain, the write and the read on a fake transport that answers at once with a
// reply frame made in advance, the reply unframed, checked and copied into the response
// array. No gap (frameGap 0), no waiting: what is left is our own work per exchange, beside
// the monitor's 50 ms gap. Framing alone is measured too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/usb/csafe_frame.h"
#include "sdk/usb/usb_ergometer.h"

namespace kelvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes replyReport(const Bytes& contents) {
  usb::FrameBytes frame;
  usb::buildFrame(contents.data(), contents.size(), &frame);
  Bytes report(frame.length <= 20 ? 21 : 121, 0);
  report[0] = frame.length <= 20 ? 1 : 2;
  std::copy_n(frame.bytes, frame.length, report.begin() + 1);
  return report;
}

// One monitor that answers every write with the same reply, ready at once.
class InstantDevice : public usb::HidDevice {
 public:
  explicit InstantDevice(Bytes reply) : reply_(std::move(reply)) {}
  int write(const std::uint8_t*, std::size_t length) override {
    waiting_ = true;
    return static_cast<int>(length);
  }
  int read(std::uint8_t* buffer, std::size_t capacity, int) override {
    if (!waiting_) return 0;
    waiting_ = false;
    const std::size_t n = std::min(capacity, reply_.size());
    std::copy_n(reply_.begin(), n, buffer);
    return static_cast<int>(n);
  }

 private:
  Bytes reply_;
  bool waiting_ = false;
};

class InstantTransport : public usb::HidTransport {
 public:
  explicit InstantTransport(Bytes reply) : reply_(std::move(reply)) {}
  bool start(std::string*) override { return true; }
  std::vector<usb::HidDeviceInfo> enumerate(std::uint16_t) override {
    usb::HidDeviceInfo info;
    info.path = "/dev/hidraw0";
    info.vendorId = usb::kVendorId;
    info.serialNumber = "430000001";
    info.product = "Concept2 Performance Monitor 5 (PM5)";
    return {info};
  }
  std::unique_ptr<usb::HidDevice> open(const std::string&, usb::HidOpenError*) override {
    return std::make_unique<InstantDevice>(reply_);
  }

 private:
  Bytes reply_;
};

void runExchanges(benchmark::State& state, std::vector<std::uint32_t> command, Bytes reply) {
  InstantTransport transport(replyReport(reply));
  usb::UsbSettings settings;
  settings.frameGap = std::chrono::milliseconds(0);
  usb::UsbErgometer backend(transport, settings, [](const std::string&) {});
  backend.ddiInit();
  backend.csafeInitProtocol(1000);
  std::uint16_t count = 0;
  backend.discoverPm3s("Concept2 Performance Monitor 5 (PM5)", 0, &count);
  std::uint32_t response[64];
  for (auto _ : state) {
    std::uint16_t capacity = 64;
    const auto result = backend.csafeCommand(0, static_cast<std::uint16_t>(command.size()),
                                             command.data(), &capacity, response);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(response);
  }
}

void StrokeState(benchmark::State& state) {
  runExchanges(state, {0x1A, 1, 0xBF}, {0x85, 0x1A, 0x03, 0xBF, 0x01, 0x02});
}
void ForcePlot(benchmark::State& state) {
  Bytes reply = {0x85, 0x1A, 0x23, 0x6B, 0x21, 0x20};
  for (int i = 0; i < 32; ++i) reply.push_back(static_cast<std::uint8_t>(0xE0 + i % 24));
  runExchanges(state, {0x1A, 3, 0x6B, 1, 0x20}, reply);
}
void StrokeValues(benchmark::State& state) {
  const Bytes reply = {0x85, 0x1A, 0x11, 0xC1, 0x01, 0x78, 0xA3, 0x05, 0x10, 0x27, 0x00, 0x00,
                       0x00, 0xA0, 0x05, 0x40, 0x9C, 0x00, 0x00, 0x00, 0xA6, 0x03, 0xFA, 0x00,
                       0x21, 0xB4, 0x03, 0xB3, 0x00, 0x58, 0xA7, 0x03, 0x18, 0x00, 0x54, 0xA0,
                       0x03, 0x00, 0x06, 0x28, 0xA1, 0x03, 0xE8, 0x03, 0x24, 0xA3, 0x02, 0x20, 0x00};
  runExchanges(state, {0x1A, 3, 0xC1, 0xA3, 0xA0, 0xA6, 0xB4, 0xA7, 0xA0, 0xA1, 0xA3}, reply);
}

void BuildRequestReport(benchmark::State& state) {
  const std::uint8_t command[] = {0x1A, 3, 0xC1, 0xA3, 0xA0, 0xA6, 0xB4, 0xA7, 0xA0, 0xA1, 0xA3};
  usb::FrameBytes frame;
  usb::OutputReport report;
  for (auto _ : state) {
    usb::buildFrame(command, sizeof command, &frame);
    usb::buildReport(frame, &report);
    benchmark::DoNotOptimize(report);
  }
}
void ReadForcePlotReply(benchmark::State& state) {
  Bytes reply = {0x85, 0x1A, 0x23, 0x6B, 0x21, 0x20};
  for (int i = 0; i < 32; ++i) reply.push_back(static_cast<std::uint8_t>(0xE0 + i % 24));
  const Bytes report = replyReport(reply);
  usb::FrameContents contents;
  for (auto _ : state) {
    benchmark::DoNotOptimize(usb::readFrame(report.data(), report.size(), &contents));
  }
}

BENCHMARK(StrokeState);
BENCHMARK(ForcePlot);
BENCHMARK(StrokeValues);
BENCHMARK(BuildRequestReport);
BENCHMARK(ReadForcePlotReply);

}  // namespace
}  // namespace kelvane
