// PM3Monitor: one performance monitor (one device number), its command channel, its sampling
// of strokes and workout data. DataMonitor adds the data thread's bookkeeping.
//
// Not thread-safe: one thread at a time calls into a monitor. The table's monitors are the
// data thread's, used while it holds stateLock shared (every other thread that changes the
// table holds it exclusive); a turn on a worker runs on a copy of its own.
// The handler is not owned. Copying copies every field, the handler pointer included.
// Every error leaves as PM3Exception; fields changed before it keep their new values.
// Reading a reply never touches an element outside responseData (a garbled reply's answers
// that would run past its end count as absent).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/clock.h"
#include "monitor/monitor_identity.h"
#include "monitor/pm3_monitor_handler.h"
#include "monitor/records.h"
#include "monitor/stroke_phase.h"

namespace kelvane {

class PM3Monitor {
 public:
  static constexpr int kBufferElements = 64;
  using Buffer = std::uint32_t[kBufferElements];

  PM3Monitor() = default;
  PM3Monitor(const PM3Monitor&) = default;
  PM3Monitor& operator=(const PM3Monitor&) = default;
  virtual ~PM3Monitor() = default;

  // SDK start-up and discovery; once per data-thread run before any initMonitor.
  void initSdk();
  // Counts the attached units over the six product names into unitCount.
  void discoverUnits();
  // Prepares the monitor for polling: restarts the sampling state, discovers, binds unit and
  // handler (also when it then throws code 1 because no unit is found), reads the workout.
  void initMonitor(std::uint16_t unit, PM3MonitorHandler* handler);
  // One sampling cycle: stroke state and force plot, workout values when more than 200 ms
  // have passed since the last reading (1000 ms in workout state 1, rowing), or never read yet.
  void poll();
  // Programs a workout: sends frames (command bytes each, from sdk/workout_program.h) one
  // after the other (pm3_monitor_programming.cpp). The monitor's refusal leaves as the
  // PM3Exception of its SDK result; the next poll reads the workout values at once.
  void programWorkout(const std::vector<std::vector<std::uint8_t>>& frames);
  // Asks the monitor for its model and serial number (pm3_monitor_identity.cpp); what it
  // does not answer stays empty.
  MonitorIdentity readIdentity();

  // Virtual slots, in this order (after the destructor's).
  // The order and names are part of the class's contract: never reorder, rename or insert.
  virtual void highResolutionUpdate();
  virtual void notifyStrokePhase(StrokePhase phase, std::int32_t durationMs);
  virtual void notifyLiveForce(const std::uint16_t* points, std::uint16_t fromIndex,
                               std::uint16_t toCount);
  virtual void notifyStrokeData(StrokeData* data);
  virtual void notifyTrainingData();
  virtual void resetMonitor();

  bool initialised = false;
  std::uint16_t unitCount = 0;
  std::uint16_t unit = 0;
  StrokeData strokeData;
  StrokePhase previousPhase = StrokePhase::Idle;
  StrokePhase phase = StrokePhase::Idle;

 private:
  // The command channel's buffers (pm3_monitor_command_channel.cpp), in their place among the
  // fields; a subclass reads a reply through replyData().
  std::uint32_t commandData[kBufferElements] = {};
  std::uint16_t commandLength = 0;
  std::uint32_t responseData[kBufferElements] = {};
  std::uint16_t responseLength = 0;

 public:
  PM3MonitorHandler* handler = nullptr;
  std::uint16_t strokeRateCount = 0;
  std::uint16_t strokeRateSum = 0;
  // Intervals are measured on the monotonic clock, so that a wall clock set back or forward
  // neither stops the workout reads nor makes a phase's duration negative.
  MonotonicTime lastPhaseTime;     // never until the first timed phase, which reports 0 ms
  MonotonicTime lastTrainingTime;  // never until the first readTrainingData
  TrainingData trainingData;

 protected:
  // Command channel. Errors leave as PM3Exception(result, context).
  void prepareCommand();  // commandLength 0, responseLength 64, responseData[0] 0
  void addCommandByte(std::uint32_t byte);
  void sendCommand(const char* context);
  static void checkResult(std::int16_t result, const char* context);  // 0 and -10201 pass
  // prepareCommand, the bytes, sendCommand: one whole exchange.
  void exchange(std::initializer_list<std::uint8_t> command, const char* context);
  // The latest reply: kBufferElements elements, one byte each.
  const Buffer& replyData() const { return responseData; }
  // responseLength 64 and every element of the reply 0: before an exchange whose reply is
  // read without looking for its commands (the force plot).
  void clearReply();

  // Sampling (stroke) and workout data.
  void accumulateForceCurve();
  std::int32_t phaseDuration();
  void lowResolutionUpdate();
  // The heart rate and the drive's statistics into strokeData; run by lowResolutionUpdate.
  void strokeStatisticsUpdate();
  // Reads the workout values into trainingData, reports a change, and latches the end values
  // of a finished workout; sets lastTrainingTime.
  void readTrainingData();
};

}  // namespace kelvane
