#include "tests/support/fake_monitor_row.h"

#include <algorithm>
#include <cmath>

#include "sdk/csafe_protocol.h"

namespace kelvane::test {

using std::chrono::microseconds;

PacedRower::PacedRower(SteadyTime epoch, RowerTiming timing) : epoch_(epoch), timing_(timing) {}

long long PacedRower::cycleAt(SteadyTime t, microseconds* into) const {
  const SteadyTime first = epoch_ + timing_.firstCatch;
  if (t < first) return -1;
  const auto since = std::chrono::duration_cast<microseconds>(t - first);
  const microseconds cycle = timing_.cycle();
  *into = since % cycle;
  return since / cycle;
}

std::uint8_t PacedRower::stateAt(SteadyTime t) const {
  microseconds into{};
  if (cycleAt(t, &into) < 0) return 0;
  if (into < timing_.catchPhase) return 1;
  if (into < timing_.catchPhase + timing_.drive) return 2;
  if (into < timing_.catchPhase + timing_.drive + timing_.dwell) return 3;
  return 4;
}

std::vector<StrokeStateChange> PacedRower::changesBetween(SteadyTime from, SteadyTime to) const {
  std::vector<StrokeStateChange> changes;
  const SteadyTime first = epoch_ + timing_.firstCatch;
  const microseconds bounds[] = {microseconds(0), timing_.catchPhase,
                                 timing_.catchPhase + timing_.drive,
                                 timing_.catchPhase + timing_.drive + timing_.dwell};
  const long long begin = from < first ? 0 : (from - first) / timing_.cycle();
  for (long long cycle = begin;; ++cycle) {
    const SteadyTime start = first + cycle * timing_.cycle();
    if (start > to) break;
    for (int i = 0; i < 4; ++i) {
      const SteadyTime at = start + bounds[i];
      if (at > from && at <= to) changes.push_back({at, static_cast<std::uint8_t>(i + 1)});
    }
  }
  return changes;
}

std::size_t PacedRower::pointsPerDrive() const {
  return static_cast<std::size_t>(timing_.drive / timing_.forcePointEvery);
}

std::uint16_t PacedRower::forcePoint(std::size_t k, std::size_t count) {
  const double x =
      (static_cast<double>(k) + 0.5) / static_cast<double>(std::max<std::size_t>(count, 1));
  return static_cast<std::uint16_t>(std::lround(20.0 + 200.0 * std::sin(3.14159265358979 * x)));
}

Bytes PacedRower::forcePlotReply(std::size_t bytesAsked, SteadyTime now) {
  microseconds into{};
  const long long cycle = cycleAt(now, &into);
  std::size_t produced = 0;
  long long drive = cycle;
  if (cycle >= 0 && into < timing_.catchPhase) --drive;  // the buffer still holds the last drive
  if (drive >= 0) {
    const microseconds intoDrive =
        drive == cycle ? into - timing_.catchPhase : into + timing_.cycle() - timing_.catchPhase;
    produced = intoDrive.count() < 0
                   ? 0
                   : std::min(pointsPerDrive(),
                              static_cast<std::size_t>(intoDrive / timing_.forcePointEvery));
  }
  if (drive != plotCycle_) {
    plotCycle_ = drive;  // a new drive empties the buffer
    plotTaken_ = 0;
  }
  const std::size_t wanted = std::min<std::size_t>(bytesAsked, csafe::kForcePlotMaxBytes) / 2;
  const std::size_t taken = std::min(wanted, produced - std::min(produced, plotTaken_));
  Bytes reply = {csafe::kPmWrapper, 0x23, csafe::kPmForcePlot, 0x21,
                 static_cast<std::uint8_t>(2 * taken)};
  for (std::size_t i = 0; i < taken; ++i) {
    const std::uint16_t point = forcePoint(plotTaken_ + i, pointsPerDrive());
    reply.push_back(static_cast<std::uint8_t>(point & 0xFF));
    reply.push_back(static_cast<std::uint8_t>(point >> 8));
  }
  reply.resize(5 + csafe::kForcePlotMaxBytes, 0);
  plotTaken_ += taken;
  pointsTaken_ += taken;
  return reply;
}

MonitorAnswer pacedAnswer(std::shared_ptr<PacedRower> rower, MonitorAnswer rest) {
  return [rower = std::move(rower),
          rest = std::move(rest)](const Bytes& command) -> std::optional<Bytes> {
    const auto now = std::chrono::steady_clock::now();
    if (command == Bytes{csafe::kPmWrapper, 0x01, csafe::kPmStrokeState}) {
      return Bytes{csafe::kPmWrapper, 0x03, csafe::kPmStrokeState, 0x01, rower->stateAt(now)};
    }
    if (command.size() == 5 && command[0] == csafe::kPmWrapper && command[1] == 0x03 &&
        command[2] == csafe::kPmForcePlot && command[3] == 0x01) {
      return rower->forcePlotReply(command[4], now);
    }
    if (!rest) return Bytes{};
    return rest(command);
  };
}

namespace {

sim::Scenario rowScenario(const FakeMonitorRowOptions& options) {
  sim::Scenario s = options.scenario;
  s.units = options.monitors;
  s.models = {5};
  s.startSeconds = 0;
  return s;
}

}  // namespace

FakeMonitorRow::FakeMonitorRow(FakeMonitorRowOptions options)
    : ergometer_(rowScenario(options)), bus_(options.bus) {
  simDiscover(ergometer_);
  const SteadyTime epoch = std::chrono::steady_clock::now();
  for (int i = 0; i < options.monitors; ++i) {
    RowerTiming timing = options.rower;
    timing.firstCatch += i * options.stagger;
    auto rower = std::make_shared<PacedRower>(epoch, timing);
    rowers_.push_back(rower);
    bus_.addMonitor(5, serialOf(i),
                    pacedAnswer(rower, simulatedAnswer(ergometer_, static_cast<std::uint16_t>(i))));
  }
  usb::UsbErgometer::LogLine log = options.log;
  if (!log) log = [](const std::string&) {};
  backend_ = std::make_unique<usb::UsbErgometer>(bus_, options.usb, std::move(log));
}

FakeMonitorRow::~FakeMonitorRow() = default;

std::string FakeMonitorRow::serialOf(int i) {
  std::string digits = std::to_string(i);
  return "43" + std::string(7 - std::min<std::size_t>(digits.size(), 7), '0') + digits;
}

}  // namespace kelvane::test
