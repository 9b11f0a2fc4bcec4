// The USB backend's exchanges.
//  - The CPU cost of one exchange: the command framed and put in its report, the drain, the
//    write and the read on a fake transport that answers at once with a reply frame made in
//    advance, the reply unframed, checked and copied into the response array. No gap
//    (frameGap 0), no waiting: what is left is our own work per exchange. Framing alone is
//    measured too.
//  - Exchanges a second per monitor at real speed: 1, 4 and 8 monitors on the fake bus with a
//    real bus's polls (tests/support/fake_monitor_row.h), the backend's default settings, one
//    thread per monitor reading the stroke state and the force plot in turn as the monitor
//    layer does, for 2 s. Counters: exchanges a second per monitor, stroke-state reads a
//    second per monitor, and the process's CPU per exchange (the fake bus's own work
//    included).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/csafe_protocol.h"
#include "sdk/usb/csafe_frame.h"
#include "sdk/usb/usb_ergometer.h"
#include "tests/support/fake_monitor_row.h"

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

// One monitor that answers every write with the same reply, ready at once; the status
// byte's toggle bit alternates with each frame, as a monitor's does.
class InstantDevice : public usb::HidDevice {
 public:
  explicit InstantDevice(const Bytes& contents) {
    Bytes other = contents;
    other[0] ^= 0x80;
    replies_[0] = replyReport(contents);
    replies_[1] = replyReport(other);
  }
  int write(const std::uint8_t*, std::size_t length, int) override {
    waiting_ = true;
    toggle_ ^= 1;
    return static_cast<int>(length);
  }
  int read(std::uint8_t* buffer, std::size_t capacity, int) override {
    if (!waiting_) return 0;
    waiting_ = false;
    const Bytes& reply = replies_[toggle_];
    const std::size_t n = std::min(capacity, reply.size());
    std::copy_n(reply.begin(), n, buffer);
    return static_cast<int>(n);
  }

 private:
  Bytes replies_[2];
  int toggle_ = 0;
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
  InstantTransport transport(reply);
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
  const Bytes reply = {0x85, 0x1A, 0x11, 0xC1, 0x01, 0x78, 0xA3, 0x05, 0x10, 0x27, 0x00, 0x00, 0x00,
                       0xA0, 0x05, 0x40, 0x9C, 0x00, 0x00, 0x00, 0xA6, 0x03, 0xFA, 0x00, 0x21, 0xB4,
                       0x03, 0xB3, 0x00, 0x58, 0xA7, 0x03, 0x18, 0x00, 0x54, 0xA0, 0x03, 0x00, 0x06,
                       0x28, 0xA1, 0x03, 0xE8, 0x03, 0x24, 0xA3, 0x02, 0x20, 0x00};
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

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::int16_t exchange(usb::UsbErgometer& backend, int unit, std::vector<std::uint32_t> command) {
  std::uint32_t response[64];
  std::uint16_t capacity = 64;
  return backend.csafeCommand(static_cast<std::uint16_t>(unit),
                              static_cast<std::uint16_t>(command.size()), command.data(), &capacity,
                              response);
}

void MonitorsAtRealSpeed(benchmark::State& state) {
  const int monitors = static_cast<int>(state.range(0));
  test::FakeMonitorRowOptions options;
  options.monitors = monitors;
  test::FakeMonitorRow row(options);
  usb::UsbErgometer& backend = row.backend();
  backend.ddiInit();
  backend.csafeInitProtocol(1000);
  for (int model = csafe::kFirstModel; model <= csafe::kLastModel; ++model) {
    std::uint16_t count = 0;
    backend.discoverPm3s(csafe::productNameOf(model).c_str(), 0, &count);
  }
  std::int64_t exchanges = 0;
  std::int64_t strokeStates = 0;
  std::int64_t failures = 0;
  double seconds = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> states{0};
    std::atomic<std::int64_t> failed{0};
    const double cpuBefore = processCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int unit = 0; unit < monitors; ++unit) {
      threads.emplace_back([&, unit] {
        while (!stop) {
          if (exchange(backend, unit, {0x1A, 1, 0xBF}) != 0) ++failed;
          if (exchange(backend, unit, {0x1A, 3, 0x6B, 1, 0x20}) != 0) ++failed;
          done += 2;
          ++states;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    cpu += processCpuSeconds() - cpuBefore;
    exchanges += done;
    strokeStates += states;
    failures += failed;
  }
  state.counters["exchanges_per_s_per_monitor"] =
      static_cast<double>(exchanges) / seconds / monitors;
  state.counters["stroke_states_per_s_per_monitor"] =
      static_cast<double>(strokeStates) / seconds / monitors;
  state.counters["cpu_us_per_exchange"] = cpu / static_cast<double>(exchanges) * 1e6;
  state.counters["failed"] = static_cast<double>(failures);
}

BENCHMARK(MonitorsAtRealSpeed)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(StrokeState);
BENCHMARK(ForcePlot);
BENCHMARK(StrokeValues);
BENCHMARK(BuildRequestReport);
BENCHMARK(ReadForcePlotReply);

}  // namespace
}  // namespace kelvane
