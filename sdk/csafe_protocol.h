// The names of the performance monitors' protocol: CSAFE frame flags, the standard and the
// PM-specific command codes, the workout states, the SDK's second success code and the
// monitors' product names.
// One place for these bytes, used by the monitor layer, the simulated ergometer and the USB
// backend alike. Pure constants and functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane::csafe {

// --- Frames on the wire ---------------------------------------------------------------
constexpr std::uint8_t kExtendedFrameStart = 0xF0;  // with destination and source addresses
constexpr std::uint8_t kStandardFrameStart = 0xF1;
constexpr std::uint8_t kFrameStop = 0xF2;
// A byte F0..F3 inside a frame travels as kStuffFlag followed by its offset from F0.
constexpr std::uint8_t kStuffFlag = 0xF3;
// The longest frame, flags, checksum and stuffing included (older documents say 96).
// It is also the longest output report: no frame may be longer.
constexpr std::size_t kMaxFrameBytes = 120;

// --- Commands -------------------------------------------------------------------------
// A code below 0x80 is a long command: a byte count and that many data bytes follow it.
// A code of 0x80 and above is one byte on its own.
constexpr bool isLongCommand(std::uint8_t code) {
  return code < 0x80;
}

// PM-specific commands travel inside the wrapper: kPmWrapper, a byte count, the PM bytes.
// Inside it the same byte can mean something else than outside (0xA0, 0xA3, 0xC1).
constexpr std::uint8_t kPmWrapper = 0x1A;

// Standard commands.
constexpr std::uint8_t kGetStatus = 0x80;
constexpr std::uint8_t kReset = 0x81;
constexpr std::uint8_t kGoIdle = 0x82;
constexpr std::uint8_t kGoHaveId = 0x83;
constexpr std::uint8_t kGoInUse = 0x85;
constexpr std::uint8_t kGoFinished = 0x86;
constexpr std::uint8_t kGetVersion = 0x91;  // maker, class, model, hardware and software version
constexpr std::uint8_t kGetSerial = 0x94;   // the serial number: 9 ASCII digits
constexpr std::size_t kVersionBytes = 7;
constexpr std::size_t kVersionModelIndex = 2;
constexpr std::size_t kSerialBytes = 9;
constexpr std::uint8_t kWorkTime = 0xA0;            // hours, minutes, seconds
constexpr std::uint8_t kHorizontalDistance = 0xA1;  // metres LSB, MSB, units
constexpr std::uint8_t kCalories = 0xA3;
constexpr std::uint8_t kPace = 0xA6;
constexpr std::uint8_t kCadence = 0xA7;
constexpr std::uint8_t kGetHeartRate = 0xB0;  // one byte, beats per minute
constexpr std::uint8_t kPower = 0xB4;

// Standard commands that set up a workout (long: a byte count and the data follow).
constexpr std::uint8_t kSetWorkTime = 0x20;    // hours, minutes, seconds
constexpr std::uint8_t kSetHorizontal = 0x21;  // metres LSB, MSB, units
constexpr std::uint8_t kSetCalories = 0x23;    // LSB, MSB
constexpr std::uint8_t kSetProgram = 0x24;     // program number, 0; 0 = the workout set above
constexpr std::uint8_t kProgrammedWorkout = 0;

// The PM's configuration wrapper: like kPmWrapper, but for the commands that set up a
// workout. Every command inside it is long; multi-byte values inside it go MSB first.
constexpr std::uint8_t kPmConfigWrapper = 0x76;
constexpr std::uint8_t kPmSetWorkoutType = 0x01;      // 1 byte: a workout type below
constexpr std::uint8_t kPmSetWorkoutDuration = 0x03;  // a duration type, 4 bytes
constexpr std::uint8_t kPmSetRestDuration = 0x04;     // 2 bytes of seconds
constexpr std::uint8_t kPmSetSplitDuration = 0x05;    // a duration type, 4 bytes
constexpr std::uint8_t kPmSetScreenState = 0x13;      // screen type, screen value
constexpr std::uint8_t kPmConfigureWorkout = 0x14;    // 1 byte: 1 = programming on
constexpr std::uint8_t kPmSetIntervalType = 0x17;     // 1 byte: an interval type below
constexpr std::uint8_t kPmSetIntervalCount = 0x18;    // 1 byte: the interval being set, from 0
// Duration types: time in 0.01 s, distance in metres, calories.
constexpr std::uint8_t kDurationTime = 0x00;
constexpr std::uint8_t kDurationCalories = 0x40;
constexpr std::uint8_t kDurationDistance = 0x80;
// Screen state "workout: prepare to row", which starts a programmed workout.
constexpr std::uint8_t kScreenTypeWorkout = 1;
constexpr std::uint8_t kScreenPrepareToRow = 1;
// Interval types.
constexpr std::uint8_t kIntervalTime = 0;
constexpr std::uint8_t kIntervalDistance = 1;

// Workout types (the byte kPmWorkoutType answers and kPmSetWorkoutType sets).
constexpr std::uint8_t kWorkoutTypeJustRowSplits = 1;
constexpr std::uint8_t kWorkoutTypeFixedDistanceSplits = 3;
constexpr std::uint8_t kWorkoutTypeFixedTimeSplits = 5;
constexpr std::uint8_t kWorkoutTypeFixedTimeInterval = 6;
constexpr std::uint8_t kWorkoutTypeFixedDistanceInterval = 7;
constexpr std::uint8_t kWorkoutTypeVariableInterval = 8;
constexpr std::uint8_t kWorkoutTypeFixedCalorie = 10;

// PM-specific commands (inside kPmWrapper).
constexpr std::uint8_t kPmWorkoutType = 0x89;
constexpr std::uint8_t kPmWorkoutState = 0x8D;
constexpr std::uint8_t kPmIntervalType = 0x8E;
constexpr std::uint8_t kPmIntervalCount = 0x9F;
constexpr std::uint8_t kPmWorkTime = 0xA0;      // 4 bytes of hundredths, then a fraction byte
constexpr std::uint8_t kPmWorkDistance = 0xA3;  // 4 bytes of tenths, then a fraction byte
constexpr std::uint8_t kPmStrokeState = 0xBF;
constexpr std::uint8_t kPmDragFactor = 0xC1;
constexpr std::uint8_t kPmRestTime = 0xCF;
constexpr std::uint8_t kPmForcePlot = 0x6B;  // long: one data byte, the plot bytes asked for
// The most force-plot bytes one reply carries (16 points).
constexpr std::uint8_t kForcePlotMaxBytes = 32;
// Long: one data byte (0, unused); the latest stroke's statistics, kStrokeStatsBytes bytes.
constexpr std::uint8_t kPmStrokeStats = 0x6E;

// The stroke statistics' bytes, each value little-endian, with its unit:
constexpr std::uint8_t kStrokeStatsBytes = 17;
constexpr int kStatsStrokeDistance = 0;  // 2 bytes, 0.01 m the flywheel's boat travelled
constexpr int kStatsDriveTime = 2;       // 1 byte, 0.01 s
constexpr int kStatsRecoveryTime = 3;    // 2 bytes, 0.01 s
constexpr int kStatsDriveLength = 5;     // 2 bytes, 0.01 m of handle travel ("stroke length")
constexpr int kStatsDriveCount = 7;      // 2 bytes, drives so far
constexpr int kStatsPeakForce = 9;       // 2 bytes, 0.1 lbf
constexpr int kStatsImpulseForce = 11;   // 2 bytes, 0.1 lbf
constexpr int kStatsAverageForce = 13;   // 2 bytes, 0.1 lbf
constexpr int kStatsWork = 15;           // 2 bytes, 0.1 J
// One pound-force in newtons, for the forces the statistics give in pounds.
constexpr double kNewtonsPerPoundForce = 4.4482216152605;

// The heart rate a monitor answers without a paired strap (firmware differs: 0 or 255).
constexpr bool isNoHeartRate(std::uint8_t beatsPerMinute) {
  return beatsPerMinute == 0 || beatsPerMinute == 255;
}

// The workout states (the byte kPmWorkoutState answers).
constexpr std::uint8_t kWorkoutWaitingToBegin = 0;
constexpr std::uint8_t kWorkoutRowing = 1;
constexpr std::uint8_t kWorkoutCountdownPause = 2;
constexpr std::uint8_t kWorkoutIntervalRest = 3;
constexpr std::uint8_t kWorkoutIntervalWorkTime = 4;
constexpr std::uint8_t kWorkoutIntervalWorkDistance = 5;
constexpr std::uint8_t kWorkoutIntervalRestEndingWorkTimeNext = 6;
constexpr std::uint8_t kWorkoutIntervalRestEndingWorkDistanceNext = 7;
constexpr std::uint8_t kWorkoutIntervalWorkTimeEndingRestNext = 8;
constexpr std::uint8_t kWorkoutIntervalWorkDistanceEndingRestNext = 9;
constexpr std::uint8_t kWorkoutEnd = 10;         // the target was reached, the rower stops
constexpr std::uint8_t kWorkoutTerminated = 11;  // stopped early
constexpr std::uint8_t kWorkoutLogged = 12;      // finished: the end values are there
constexpr std::uint8_t kWorkoutRearm = 13;       // getting ready for the next workout

// The unit bytes after multi-byte standard values (read past by the monitor layer).
constexpr std::uint8_t kUnitsSecondsPerKm = 0x21;
constexpr std::uint8_t kUnitsMetres = 0x24;
constexpr std::uint8_t kUnitsStrokesPerMinute = 0x54;
constexpr std::uint8_t kUnitsWatts = 0x58;

// --- The SDK --------------------------------------------------------------------------
// Besides 0, the drivers answer -10201 for calls that did their work.
constexpr std::int16_t kAlsoSuccess = -10201;

// --- Product names --------------------------------------------------------------------
// Discovery asks for each model from kFirstModel to kLastModel by its product name.
constexpr int kFirstModel = 3;
constexpr int kLastModel = 8;

// "Concept2 Performance Monitor 5 (PM5)" for model 5.
inline std::string productNameOf(int model) {
  const std::string digit = std::to_string(model);
  return "Concept2 Performance Monitor " + digit + " (PM" + digit + ")";
}

// The model whose product name is name, for kFirstModel..kLastModel; empty otherwise.
inline std::optional<int> modelOfProductName(const std::string& name) {
  for (int model = kFirstModel; model <= kLastModel; ++model) {
    if (productNameOf(model) == name) return model;
  }
  return std::nullopt;
}

}  // namespace kelvane::csafe
