#include "sdk/sim/simulated_ergometer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/thread.h"
#include "sdk/csafe_arguments.h"
#include "sdk/csafe_protocol.h"
#include "sdk/sim/fault_injector.h"
#include "sdk/sim/program_intake.h"
#include "sdk/sim/reply_encoder.h"
#include "sdk/sim/seeded_random.h"
#include "sdk/sim/sim_error_codes.h"
#include "sdk/sim/unit_timeline.h"

namespace kelvane::sim {
namespace {

void sleepOnRealClock(std::chrono::microseconds wait) {
  // Rounded up: a gap must not come out shorter than asked.
  kelvane::sleepFor(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

// An independent seed for one unit's stream (0 = the rower, 1 = the faults).
std::uint64_t streamSeed(std::uint64_t seed, int unit, int stream) {
  SeededRandom mixer(seed ^ (static_cast<std::uint64_t>(unit) << 32) ^
                     (static_cast<std::uint64_t>(stream) << 48));
  return mixer.next();
}

}  // namespace

// One simulated performance monitor: its model, its rower and workout, its faults, and when
// it last exchanged a frame (for the gap a real monitor needs). Owned by the ergometer; an
// exchange holds exchangeMutex for its whole length, which guards everything else here
// except the model and the plug times, which never change.
class SimulatedUnit : public ForcePointSource {
 public:
  // Unit index (0-based, in scenario order); each unit draws from its own seeded streams.
  SimulatedUnit(const Scenario& scenario, int index);

  int model() const { return model_; }
  UnitTimeline& timeline() { return timeline_; }
  FaultInjector& faults() { return faults_; }
  ProgramIntake& intake() { return intake_; }

  std::size_t takeForcePoints(std::uint16_t* out, std::size_t max) override {
    return timeline_.takeForcePoints(out, max);
  }

  std::mutex exchangeMutex;  // one frame at a time per unit
  // The end of the latest exchange with this unit; empty before the first.
  std::optional<SimMicros> lastExchangeEnd;

 private:
  int model_;
  UnitTimeline timeline_;
  FaultInjector faults_;
  ProgramIntake intake_;
};

SimulatedUnit::SimulatedUnit(const Scenario& scenario, int index)
    : model_(scenario.modelOf(index)),
      timeline_(scenario, index, streamSeed(scenario.seed, index, 0)),
      faults_(scenario.faults, index, streamSeed(scenario.seed, index, 1)) {}

void UnitAddresses::found(int unit, SimMicros discoveredAt) {
  for (Entry& entry : entries_) {
    if (entry.unit == unit) {
      entry.discoveredAt = discoveredAt;
      return;
    }
  }
  entries_.push_back(Entry{unit, discoveredAt});
}

std::optional<UnitAddresses::Entry> UnitAddresses::find(std::uint16_t address) const {
  if (address >= entries_.size()) return std::nullopt;
  return entries_[address];
}

SimulatedErgometer::SimulatedErgometer(const Scenario& scenario)
    : scenario_(scenario), epoch_(kelvane::utcNow()), sleeper_(sleepOnRealClock) {
  for (int i = 0; i < scenario_.units; ++i) {
    units_.push_back(std::make_unique<SimulatedUnit>(scenario_, i));
  }
}

SimulatedErgometer::~SimulatedErgometer() = default;

void SimulatedErgometer::setSleeper(Sleeper sleeper) {
  std::lock_guard<std::mutex> lock(mutex_);
  sleeper_ = sleeper ? std::move(sleeper) : Sleeper(sleepOnRealClock);
}

std::int64_t SimulatedErgometer::simNow() {
  std::lock_guard<std::mutex> lock(timeMutex_);
  const std::int64_t sinceEpoch = (kelvane::utcNow() - epoch_).total_microseconds();
  if (sinceEpoch + clockSetBack_ < latestSimTime_) {
    clockSetBack_ = latestSimTime_ - sinceEpoch;
  }
  latestSimTime_ = sinceEpoch + clockSetBack_;
  return latestSimTime_;
}

void SimulatedErgometer::waitFor(std::chrono::microseconds wait) {
  if (wait.count() <= 0) return;
  Sleeper sleeper;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeper = sleeper_;
  }
  sleeper(wait);
}

std::int16_t SimulatedErgometer::ddiInit() {
  std::lock_guard<std::mutex> lock(mutex_);
  driverReady_ = true;
  return 0;
}

std::int16_t SimulatedErgometer::csafeInitProtocol(std::uint16_t /*timeoutMs*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!driverReady_) return kDriverNotInitialised;
  protocolReady_ = true;
  return 0;
}

std::int16_t SimulatedErgometer::discoverPm3s(const char* productName,
                                              std::uint16_t /*startAddress*/,
                                              std::uint16_t* unitCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!driverReady_) return kDriverNotInitialised;
  if (!productName || !unitCount) return kMalformedCommand;
  const std::string name(productName);
  const SimMicros now = simNow();
  // The count is of the units plugged in now; a unit that is away keeps its number all the
  // same, so the others keep theirs.
  std::uint16_t found = 0;
  for (int i = 0; i < static_cast<int>(units_.size()); ++i) {
    SimulatedUnit& unit = *units_[static_cast<std::size_t>(i)];
    if (csafe::productNameOf(unit.model()) != name || !unit.faults().pluggedAt(now)) continue;
    addresses_.found(i, now);
    ++found;
  }
  *unitCount = found;
  return 0;
}

void SimulatedErgometer::hearRaceCall(RaceCall call) {
  bool falseStart = false;
  if (call == RaceCall::Attention) {
    std::lock_guard<std::mutex> lock(mutex_);
    falseStart = !falseStartDone_ && scenario_.falseStartUnit >= 0;
    falseStartDone_ = falseStartDone_ || falseStart;
  }
  for (std::size_t i = 0; i < units_.size(); ++i) {
    SimulatedUnit& unit = *units_[i];
    std::lock_guard<std::mutex> unitLock(unit.exchangeMutex);
    const SimMicros now = simNow();
    unit.timeline().advanceTo(now);
    switch (call) {
      case RaceCall::SitReady: unit.timeline().holdStart(); break;
      case RaceCall::Attention:
        if (falseStart && static_cast<int>(i) == scenario_.falseStartUnit) {
          unit.timeline().startAt(now);
        }
        break;
      case RaceCall::Row:
        unit.timeline().startAt(now + secondsToMicros(scenario_.reactionOf(static_cast<int>(i))));
        break;
    }
  }
}

std::int16_t SimulatedErgometer::csafeCommand(std::uint16_t address, std::uint16_t commandLength,
                                              const std::uint32_t* commandData,
                                              std::uint16_t* responseLength,
                                              std::uint32_t* responseData) {
  std::optional<UnitAddresses::Entry> entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!protocolReady_) return kProtocolNotInitialised;
    if (!commandArgumentsValid(commandLength, commandData, responseLength, responseData) ||
        !frameIsWellFormed(commandData, commandLength)) {
      return kMalformedCommand;
    }
    entry = addresses_.find(address);
  }
  if (!entry) return kUnitNotConnected;
  SimulatedUnit& unit = *units_[static_cast<std::size_t>(entry->unit)];
  std::lock_guard<std::mutex> unitLock(unit.exchangeMutex);
  SimMicros now = simNow();
  if (!unit.faults().connectionHolds(entry->discoveredAt, now)) return kUnitNotConnected;

  if (scenario_.gapMs > 0 && unit.lastExchangeEnd) {
    const SimMicros readyAt = *unit.lastExchangeEnd + SimMicros{scenario_.gapMs} * 1000;
    waitFor(std::chrono::microseconds(readyAt - now));
  }
  waitFor(std::chrono::milliseconds(scenario_.delayMs));
  now = simNow();

  const std::int16_t failure = unit.faults().failureFor(commandData, commandLength, now);
  if (failure != 0) {
    unit.lastExchangeEnd = simNow();
    return failure;
  }

  unit.timeline().advanceTo(now);
  switch (unit.intake().take(commandData, commandLength)) {
    case ProgramIntake::Outcome::Refused: unit.lastExchangeEnd = simNow(); return kFrameRejected;
    case ProgramIntake::Outcome::Programmed:
      // The rower sits ready and takes the first stroke as after the scenario's start.
      unit.timeline().program(unit.intake().planned(), now,
                              secondsToMicros(scenario_.startSeconds));
      break;
    case ProgramIntake::Outcome::Nothing: break;
  }
  Reply reply;
  UnitReadings readings = unit.timeline().readings();
  readings.model = static_cast<std::uint8_t>(unit.model());
  // A serial number of the monitors' form, one per unit in scenario order.
  readings.serialNumber = 430000001u + static_cast<std::uint32_t>(entry->unit);
  encodeReply(commandData, commandLength, readings, &unit, &reply);
  unit.lastExchangeEnd = simNow();
  if (reply.overflowed || reply.length > *responseLength) return kReplyTooLong;
  unit.faults().maybeGarble(&reply);
  std::copy_n(reply.elements, reply.length, responseData);
  *responseLength = static_cast<std::uint16_t>(reply.length);
  return 0;
}

std::int16_t SimulatedErgometer::errorText(std::int16_t code, char* text,
                                           std::uint16_t textLength) {
  if (!text || textLength == 0) return 0;
  std::string message;
  if (const char* known = simErrorText(code)) {
    message = known;
  } else if (scenario_.faults.failCommand && code == scenario_.faults.failCode) {
    char command[8];
    std::snprintf(command, sizeof command, "0x%02X", *scenario_.faults.failCommand);
    message = std::string("Simulated failure of command ") + command;
  } else {
    message = "Unknown simulated driver error";
  }
  std::snprintf(text, textLength, "%s", message.c_str());
  return 0;
}

}  // namespace kelvane::sim
