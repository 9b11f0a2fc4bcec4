// A monitor's entry points for the data thread: initialisation, the polling cycle, and the
// monitor's reset command sequence.
#include "monitor/pm3_monitor.h"

#include "monitor/pm3_exception.h"
#include "sdk/csafe_protocol.h"

namespace kelvane {

namespace {

// How often the workout values are read: once a second while the workout runs (workout state
// 1, rowing), every 200 ms in every other state (waiting to begin, ended, logged, ...).
constexpr std::int64_t kRowingTrainingIntervalMs = 1000;
constexpr std::int64_t kTrainingIntervalMs = 200;

}  // namespace

void PM3Monitor::initMonitor(std::uint16_t unitNumber, PM3MonitorHandler* newHandler) {
  // The sampling state restarts; the curve's points, the standard values and the phases stay.
  strokeData.forceCurveCount = 0;
  strokeData.workDistance = 0;
  strokeData.workTime = 0;
  strokeData.splitMinutes = 0;
  strokeData.splitSeconds = 0;
  strokeData.power = 0;
  strokeData.strokesPerMinuteAverage = 0;
  strokeData.strokesPerMinute = 0;
  strokeData.dragFactor = 0;
  strokeRateCount = 0;
  strokeRateSum = 0;
  const std::uint16_t restTime = trainingData.restTime;
  trainingData = TrainingData{};
  trainingData.restTime = restTime;

  discoverUnits();
  handler = newHandler;
  unit = unitNumber;
  // The device number is not checked against unitCount: any unit found will do.
  // Pages show and match this text exactly: keep it as it stands.
  if (unitCount == 0) throw PM3Exception(1, "Init error, ergometer device not found.");
  initialised = true;
  readTrainingData();
}

void PM3Monitor::poll() {
  highResolutionUpdate();
  const std::int64_t intervalMs = trainingData.workoutState == csafe::kWorkoutRowing
                                      ? kRowingTrainingIntervalMs
                                      : kTrainingIntervalMs;
  // A monitor that has never read its workout values reads them now.
  if (lastTrainingTime == MonotonicTime() ||
      millisecondsBetween(lastTrainingTime, monotonicNow()) > intervalMs) {
    readTrainingData();
  }
}

void PM3Monitor::resetMonitor() {
  exchange({csafe::kGoFinished, csafe::kGoIdle}, "go idle tkcmdsetCSAFE_command");
  exchange({csafe::kGoHaveId, csafe::kGoInUse}, "go in use tkcmdsetCSAFE_command");
  exchange({csafe::kReset}, "reset tkcmdsetCSAFE_command");
  readTrainingData();
}

}  // namespace kelvane
