// The fast half of a monitor's cycle: the stroke state turned into a phase, the force plot
// drained into the current stroke's curve, and the phase changes with their durations.
#include <algorithm>

#include "monitor/pm3_exception.h"
#include "monitor/pm3_monitor.h"
#include "monitor/reply_reader.h"

namespace kelvane {

namespace {

constexpr std::uint8_t kStrokeStateCommand = csafe::kPmStrokeState;
constexpr std::uint8_t kForcePlotCommand = csafe::kPmForcePlot;
constexpr std::uint8_t kForcePlotBytesWanted = csafe::kForcePlotMaxBytes;

// The plot bytes that elements 5 to 62 of a reply can hold in pairs; a larger count is garbled
// and is cut here, so that the high byte of the last point (at 6 + i) stays inside the reply.
constexpr int kMaxPlotBytes = 58;

// The phase for a stroke state; states the monitor layer does not know keep the phase.
StrokePhase phaseForStrokeState(std::uint8_t state, StrokePhase current) {
  switch (state) {
    case 0:
    case 1: return StrokePhase::Catch;
    case 2: return StrokePhase::Drive;
    case 3: return StrokePhase::Dwell;
    case 4: return StrokePhase::Recovery;
    default: return current;
  }
}

[[noreturn]] void throwPlotOverflow() {
  // Pages match this text exactly.
  throw PM3Exception(2, "Plot point buffer overflow");
}

}  // namespace

void PM3Monitor::highResolutionUpdate() {
  previousPhase = phase;
  exchange({kPmWrapper, 0x01, kStrokeStateCommand}, "highResolutionUpdate tkcmdsetCSAFE_command");
  // The state is the element two places after the code; the count between is not examined.
  const int start = replyStartIndex(responseData);
  if (elementByte(responseData[start]) == kStrokeStateCommand) {
    phase = phaseForStrokeState(elementByte(responseData[start + 2]), phase);
  }

  accumulateForceCurve();

  if (phase != previousPhase) {
    const std::int32_t durationMs = phaseDuration();
    // The stroke is reported before the phase that ends it.
    if (phase == StrokePhase::Recovery) lowResolutionUpdate();
    notifyStrokePhase(phase, durationMs);
  }
}

void PM3Monitor::accumulateForceCurve() {
  prepareCommand();
  for (std::uint8_t byte : {kPmWrapper, std::uint8_t{0x03}, kForcePlotCommand, std::uint8_t{0x01},
                            kForcePlotBytesWanted}) {
    addCommandByte(byte);
  }
  // Drain what the monitor's plot buffer holds as of this pass: ask again only while a reply
  // is full. A reply with fewer plot bytes than asked means the buffer was empty when it was
  // made; asking on until one carries none would never end while a monitor produces points
  // faster than frames go (during the drive), and the stroke state would not be read again
  // until the drive is over. What comes after that reply is taken in the next pass.
  for (;;) {
    clearReply();
    sendCommand("accumulateForceCurve tkcmdsetCSAFE_command");

    // Taken as wrapped without checking: 0x1A, count, 0x6B, plot byte count, plot bytes.
    const int plotBytes = std::min<int>(elementByte(responseData[4]), kMaxPlotBytes);
    const std::uint16_t start = strokeData.forceCurveCount;
    for (int i = 0; i < plotBytes; i += 2) {
      // Only a caller that polls on after an overflow finds the curve already full.
      if (strokeData.forceCurveCount >= kForceCurveCapacity) throwPlotOverflow();
      strokeData.forceCurve[strokeData.forceCurveCount] = static_cast<std::uint16_t>(
          elementByte(responseData[5 + i]) | elementByte(responseData[6 + i]) << 8);
      ++strokeData.forceCurveCount;
      if (strokeData.forceCurveCount == kForceCurveCapacity) throwPlotOverflow();
    }
    if (plotBytes == 0) return;
    notifyLiveForce(strokeData.forceCurve, start, strokeData.forceCurveCount);
    if (plotBytes < kForcePlotBytesWanted) return;
  }
}

std::int32_t PM3Monitor::phaseDuration() {
  if (phase != StrokePhase::Drive && phase != StrokePhase::Recovery) return 0;
  const MonotonicTime now = monotonicNow();
  // The first timed phase of this object's life has no earlier entry to measure from.
  const std::int32_t durationMs =
      lastPhaseTime == MonotonicTime()
          ? 0
          : static_cast<std::int32_t>(millisecondsBetween(lastPhaseTime, now));
  lastPhaseTime = now;
  return durationMs;
}

}  // namespace kelvane
