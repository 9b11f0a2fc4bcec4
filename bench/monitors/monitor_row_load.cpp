// A club's row of monitors at real speed: N fake PM5s on a HID bus with a real bus's timing
// (a reply only after the bus has polled, 8 ms; a force point every 25 ms of the drive),
// behind the real USB backend, served by the whole server to one page per monitor that asks
// for phase events. Prints one row of bench/monitors/run's table:
//
//   monitor_row_load N SECONDS [unplug|silent|notready]
//
// With a fault, the last monitor has it for the middle third of the measured time: unplug
// unplugs it and plugs it back, silent leaves it plugged in but answering nothing, notready
// has it answer every frame "not ready". The figures are then those of the others.
//
// | monitors | phase latency p50 | p99 | max | phases seen / made | stroke-state reads per
// second in the drive | longest gap between two reads in the drive | CPU per monitor |
// slowest exchange | a new page's handshake, the longest of those opened during the middle
// third |
//
// Phase latency: from the moment a monitor's rower changes phase to the moment its page
// receives that phase. CPU: the whole process (server, fake bus and pages) per monitor, in
// per cent of one core.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "sdk/sdk_backend.h"
#include "server/server_controller.h"
#include "tests/support/fake_monitor_row.h"
#include "tests/support/free_port.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace {

using kelvane::test::SteadyTime;
using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

const char* phaseOf(std::uint8_t strokeState) {
  switch (strokeState) {
    case 0:
    case 1: return "Catch";
    case 2: return "Drive";
    case 3: return "Dwell";
    case 4: return "Recovery";
    default: return "";
  }
}

// The USB backend as installed, with the time of every stroke-state reply per unit.
class CountingBackend : public kelvane::SdkBackend {
 public:
  CountingBackend(kelvane::SdkBackend& inner, int units) : inner_(inner), reads_(units) {}

  std::int16_t ddiInit() override { return inner_.ddiInit(); }
  std::int16_t csafeInitProtocol(std::uint16_t t) override { return inner_.csafeInitProtocol(t); }
  std::int16_t discoverPm3s(const char* name, std::uint16_t start, std::uint16_t* count) override {
    return inner_.discoverPm3s(name, start, count);
  }
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t length, const std::uint32_t* command,
                            std::uint16_t* responseLength, std::uint32_t* response) override {
    const SteadyTime began = Steady::now();
    const std::int16_t result =
        inner_.csafeCommand(unit, length, command, responseLength, response);
    const double took = ms(Steady::now() - began);
    std::lock_guard<std::mutex> lock(mutex_);
    slowest_ = std::max(slowest_, took);
    if (result == 0 && length == 3 && command[0] == 0x1A && command[2] == 0xBF &&
        unit < reads_.size()) {
      reads_[unit].push_back(Steady::now());
    }
    return result;
  }
  std::int16_t errorText(std::int16_t code, char* text, std::uint16_t length) override {
    return inner_.errorText(code, text, length);
  }
#ifdef KELVANE_SDK_CONCURRENT_COMMANDS
  // The USB backend keeps one lock per monitor, so exchanges with different monitors may run
  // at once.
  bool takesConcurrentCommands() const override {
    return true;
  }
#endif

  std::vector<SteadyTime> readsOf(std::size_t unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_.at(unit);
  }
  // The longest exchange so far (ms), failed or not.
  double slowest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return slowest_;
  }

 private:
  kelvane::SdkBackend& inner_;
  std::mutex mutex_;
  std::vector<std::vector<SteadyTime>> reads_;
  double slowest_ = 0;
};

struct Received {
  SteadyTime at;
  std::string phase;
};

// One page on one device: reads on a thread of its own and stamps each phase as it comes.
class Page {
 public:
  Page(std::uint16_t port, int deviceNr) : deviceNr_(deviceNr) {
    ok_ = client_.connect("127.0.0.1", port);
    if (ok_) reader_ = std::thread([this] { read(); });
  }
  ~Page() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  bool ok() const { return ok_; }
  bool chosen() const { return startedOnDevice_; }
  std::vector<Received> phasesBetween(SteadyTime from, SteadyTime to) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Received> out;
    for (const Received& r : phases_) {
      if (r.at >= from && r.at <= to) out.push_back(r);
    }
    return out;
  }

 private:
  void read() {
    int started = 0;
    while (!stop_) {
      const std::optional<std::string> text = client_.nextMessage(milliseconds(50));
      const SteadyTime at = Steady::now();
      if (!text) continue;
      Json::Value envelope;
      Json::Reader().parse(*text, envelope);
      const std::string type = envelope["messageType"].asString();
      if (type == "Started" && ++started == 1) {
        // Discovery has counted the monitors: the page chooses its own.
        client_.sendText("{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":" +
                         std::to_string(deviceNr_) + ",\"strokePhaseEvents\":true}}");
      } else if (type == "Started") {
        startedOnDevice_ = true;
      } else if (type == "newStrokePhase" && startedOnDevice_) {
        std::lock_guard<std::mutex> lock(mutex_);
        phases_.push_back({at, envelope["data"]["strokePhase"].asString()});
      }
    }
  }

  const int deviceNr_;
  kelvane::test::WsTestClient client_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> startedOnDevice_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::vector<Received> phases_;
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

// Opens pages one after the other until stop, each 200 ms after the last, and keeps the
// longest handshake (connect until the server accepted it).
class HandshakeProbe {
 public:
  explicit HandshakeProbe(std::uint16_t port) : port_(port) {
    thread_ = std::thread([this] {
      while (!stop_) {
        kelvane::test::WsTestClient page;
        const SteadyTime began = Steady::now();
        const bool ok = page.connect("127.0.0.1", port_);
        const double took = ms(Steady::now() - began);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          longest_ = std::max(longest_, ok ? took : 1e9);
        }
        std::this_thread::sleep_for(milliseconds(200));
      }
    });
  }
  double stop() {
    stop_ = true;
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return longest_;
  }

 private:
  const std::uint16_t port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  double longest_ = 0;
};

int main(int argc, char** argv) {
  const std::string fault = argc == 4 ? argv[3] : "";
  if (argc != 3 &&
      !(argc == 4 && (fault == "unplug" || fault == "silent" || fault == "notready"))) {
    std::fprintf(stderr, "usage: monitor_row_load MONITORS SECONDS [unplug|silent|notready]\n");
    return 2;
  }
  const int monitors = std::atoi(argv[1]);
  const int seconds = std::atoi(argv[2]);
  const bool faulty = !fault.empty();
  if (monitors < 1 || seconds < 1 || (faulty && monitors < 2)) return 2;
  const int measured = faulty ? monitors - 1 : monitors;

  kelvane::test::FakeMonitorRowOptions options;
  options.monitors = monitors;
  kelvane::test::FakeMonitorRow row(options);
  CountingBackend backend(row.backend(), monitors);
  kelvane::ScopedSdkBackend installed(&backend);

  const std::uint16_t port = kelvane::test::freeLoopbackPort();
  auto controller = std::make_unique<kelvane::ServerController>();
  controller->setIdentity("LINUX", "bench");
  controller->setPort(port);
  controller->start();
  if (!kelvane::test::waitUntilAccepting("127.0.0.1", port)) return 1;

  std::vector<std::unique_ptr<Page>> pages;
  for (int i = 0; i < monitors; ++i) {
    pages.push_back(std::make_unique<Page>(port, i));
    if (!pages.back()->ok()) return 1;
  }
  const bool allChosen = kelvane::test::waitUntil(
      [&] {
        return std::all_of(pages.begin(), pages.end(), [](const auto& p) { return p->chosen(); });
      },
      std::chrono::seconds(30));
  if (!allChosen) {
    std::fprintf(stderr, "the pages were not all started on their monitors\n");
    return 1;
  }
  std::this_thread::sleep_for(milliseconds(500));

  const SteadyTime from = Steady::now();
  const double cpuFrom = cpuSeconds();
  // The middle third: the fault (if any) and new pages opening.
  const auto third = std::chrono::milliseconds(seconds * 1000 / 3);
  std::this_thread::sleep_for(third);
  const int last = monitors - 1;
  if (fault == "unplug") row.unplug(last);
  if (fault == "silent") row.bus().setFault(last, kelvane::test::MonitorFault::Silent, 0);
  if (fault == "notready") row.bus().setFault(last, kelvane::test::MonitorFault::NotReady, 0);
  HandshakeProbe probe(port);
  std::this_thread::sleep_for(third);
  const double handshake = probe.stop();
  if (fault == "unplug") row.replug(last);
  if (fault == "silent" || fault == "notready") {
    row.bus().setFault(last, kelvane::test::MonitorFault::None, 0);
  }
  std::this_thread::sleep_until(from + std::chrono::seconds(seconds));
  const SteadyTime to = Steady::now();
  const double cpu = cpuSeconds() - cpuFrom;
  // Phases that change in the last moments may still be on their way.
  const SteadyTime madeUntil = to - milliseconds(300);
  std::this_thread::sleep_for(milliseconds(300));

  std::vector<double> latencies;
  long made = 0;
  long seen = 0;
  long driveReads = 0;
  double driveMs = 0;
  double longestGap = 0;
  for (int i = 0; i < measured; ++i) {
    kelvane::test::PacedRower& rower = row.rower(i);
    // The phases the monitor made (changes of the mapped phase), and when.
    std::vector<Received> changes;
    std::string current = phaseOf(rower.stateAt(from - std::chrono::seconds(5)));
    for (const auto& change : rower.changesBetween(from - std::chrono::seconds(5), madeUntil)) {
      const std::string phase = phaseOf(change.state);
      if (phase == current) continue;
      current = phase;
      changes.push_back({change.at, phase});
    }
    const std::vector<Received> got = pages[static_cast<std::size_t>(i)]->phasesBetween(from, to);
    for (const Received& c : changes) {
      if (c.at < from) continue;
      ++made;
      // The page's first report of this phase after the change, before the next change.
      const auto next = std::find_if(changes.begin(), changes.end(),
                                     [&](const Received& x) { return x.at > c.at; });
      const SteadyTime until = next == changes.end() ? to : next->at + milliseconds(200);
      for (const Received& r : got) {
        if (r.at >= c.at && r.at <= until && r.phase == c.phase) {
          latencies.push_back(ms(r.at - c.at));
          ++seen;
          break;
        }
      }
    }
    // Stroke-state reads while the rower drives.
    const std::vector<SteadyTime> reads = backend.readsOf(static_cast<std::size_t>(i));
    for (std::size_t k = 0; k < reads.size(); ++k) {
      if (reads[k] < from || reads[k] > to) continue;
      if (rower.stateAt(reads[k]) == 2) ++driveReads;
      if (k > 0 && reads[k - 1] >= from &&
          (rower.stateAt(reads[k - 1]) == 2 || rower.stateAt(reads[k]) == 2)) {
        longestGap = std::max(longestGap, ms(reads[k] - reads[k - 1]));
      }
    }
    for (SteadyTime t = from; t < to; t += milliseconds(1)) {
      if (rower.stateAt(t) == 2) driveMs += 1;
    }
  }

  const std::string label = fault.empty()       ? std::to_string(monitors)
                            : fault == "unplug" ? std::to_string(monitors) + ", 1 out"
                            : fault == "silent" ? std::to_string(monitors) + ", 1 silent"
                                                : std::to_string(monitors) + ", 1 not ready";
  std::printf(
      "| %14s | %8.1f | %6.1f | %6.1f | %5ld / %5ld | %9.1f | %9.1f | %6.2f %% | %6.1f | %6.1f |\n",
      label.c_str(), percentile(latencies, 0.5), percentile(latencies, 0.99),
      latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()), seen, made,
      driveMs > 0 ? driveReads / (driveMs / 1000.0) : 0.0, longestGap,
      100.0 * cpu / ms(to - from) * 1000.0 / monitors, backend.slowest(), handshake);
  std::fflush(stdout);
  pages.clear();
  // The controller has no stop: the process ends here, its threads with it.
  std::_Exit(0);
}
