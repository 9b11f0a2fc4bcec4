// The slow half of a monitor's cycle: the workout values read into trainingData, changes
// reported, and the end values of a finished workout latched.
#include "monitor/pm3_monitor.h"
#include "monitor/reply_reader.h"

namespace kelvane {

namespace {

// The workout types whose end is reported with the stroke's values (fixed time or distance).
bool reportsEndAsStroke(std::uint16_t workoutType) {
  return workoutType >= 2 && workoutType <= 5;
}

}  // namespace

void PM3Monitor::readTrainingData() {
  lastTrainingTime = monotonicNow();
  using namespace csafe;
  // The context is the name pages and logs know this exchange by: it stays as it is.
  exchange({kPmWrapper, 0x07, kPmWorkoutType, kPmWorkoutState, kPmIntervalCount, kPmIntervalType,
            kPmRestTime, kPmWorkTime, kPmWorkDistance, kWorkTime, kHorizontalDistance},
           "TrainingDataUpdate tkcmdsetCSAFE_command");

  bool changed = false;
  auto store = [&changed](std::uint16_t& field, std::uint16_t value) {
    if (field != value) changed = true;
    field = value;
  };

  ReplyReader reply(responseData);
  if (auto f = reply.next(kPmWorkoutType, kQuantity8Bytes))
    store(trainingData.workoutType, quantity8(*f));
  if (auto f = reply.next(kPmWorkoutState, kQuantity8Bytes))
    store(trainingData.workoutState, quantity8(*f));
  if (auto f = reply.next(kPmIntervalCount, kQuantity8Bytes)) {
    store(trainingData.workoutIntervalCount, quantity8(*f));
  }
  if (auto f = reply.next(kPmIntervalType, kQuantity8Bytes))
    store(trainingData.intervalType, quantity8(*f));
  if (auto f = reply.next(kPmRestTime, kQuantity16Bytes))
    store(trainingData.restTime, quantity16(*f));
  // Absent values count as 0. The PM work time is taken whatever its count.
  double pmTime = 0;
  double pmDistance = 0;
  std::uint16_t standardTime = 0;
  std::uint16_t horizontalDistance = 0;
  if (auto f = reply.next(kPmWorkTime, kPmWorkBytes)) pmTime = pmWorkTime(*f);
  if (auto f = reply.next(kPmWorkDistance, kPmWorkBytes)) pmDistance = pmWorkDistance(*f);
  if (auto f = reply.next(kWorkTime, kStandardTimeBytes)) standardTime = standardWorkTime(*f);
  if (auto f = reply.next(kHorizontalDistance, kQuantity16Bytes))
    horizontalDistance = quantity16(*f);

  // The monitor's own work values stand for the workout only at the catch, and only while the
  // standard values are both still 0.
  if (phase == StrokePhase::Catch && standardTime == 0 && horizontalDistance == 0) {
    store(trainingData.duration, roundedToUint16(pmTime));
    store(trainingData.distance, roundedToUint16(pmDistance));
  }

  // The end values latch at the first reading of the finished state while both are 0.
  if (trainingData.workoutState == kWorkoutLogged && trainingData.endDuration == 0 &&
      trainingData.endDistance == 0) {
    if (reportsEndAsStroke(trainingData.workoutType)) {
      if (pmTime != 0) {
        strokeData.workTime = pmTime;
        strokeData.time = truncatedToUint16(pmTime);
        strokeData.workDistance = 0;
        strokeData.distance = trainingData.distance;
        trainingData.endDuration = pmTime;
        trainingData.endDistance = trainingData.distance;
      }
      // A distance, when there is one, overrides every value of the time above.
      if (pmDistance != 0) {
        strokeData.time = trainingData.duration;
        strokeData.workDistance = pmDistance;
        strokeData.distance = truncatedToUint16(pmDistance);
        strokeData.workTime = 0;
        trainingData.endDuration = trainingData.duration;
        trainingData.endDistance = pmDistance;
      }
      notifyStrokeData(&strokeData);
    }
    changed = true;
  }

  // Leaving the finished state releases the latch, with a report of its own.
  if (trainingData.workoutState != kWorkoutLogged &&
      (trainingData.endDistance != 0 || trainingData.endDuration != 0)) {
    trainingData.endDistance = 0;
    trainingData.endDuration = 0;
    notifyTrainingData();
    return;
  }
  if (changed) notifyTrainingData();
}

}  // namespace kelvane
