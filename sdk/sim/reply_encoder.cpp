#include "sdk/sim/reply_encoder.h"

#include <algorithm>
#include <cstdio>

#include "sdk/csafe_protocol.h"

namespace kelvane::sim {
namespace {

using namespace csafe;

// Calls visit(inWrapper, code, data, dataLength) for every command of frame[begin, end),
// descending into wrappers at the top level; onWrapper(true/false) marks a wrapper's begin
// and end. Returns false when the frame is not well formed.
template <typename Visit, typename OnWrapper>
bool walk(const std::uint32_t* frame, std::size_t begin, std::size_t end, bool inWrapper,
          Visit& visit, OnWrapper& onWrapper) {
  std::size_t i = begin;
  while (i < end) {
    if (frame[i] > 0xFF) return false;
    const auto code = static_cast<std::uint8_t>(frame[i]);
    if (!isLongCommand(code)) {
      visit(inWrapper, code, frame + i + 1, std::size_t{0});
      ++i;
      continue;
    }
    if (i + 1 >= end || frame[i + 1] > 0xFF) return false;
    const std::size_t count = frame[i + 1];
    const std::size_t dataBegin = i + 2;
    if (dataBegin + count > end) return false;
    for (std::size_t d = dataBegin; d < dataBegin + count; ++d) {
      if (frame[d] > 0xFF) return false;
    }
    if (code == kPmWrapper && !inWrapper) {
      onWrapper(true);
      if (!walk(frame, dataBegin, dataBegin + count, true, visit, onWrapper)) return false;
      onWrapper(false);
    } else {
      visit(inWrapper, code, frame + dataBegin, count);
    }
    i = dataBegin + count;
  }
  return true;
}

void pushLittleEndian(Reply* reply, std::uint32_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) reply->push((value >> (8 * b)) & 0xFF);
}

// Writes one command's reply (code, count, data); writes nothing for a command it does not
// know.
class CommandAnswerer {
 public:
  CommandAnswerer(const UnitReadings& r, ForcePointSource* force, Reply* reply)
      : r_(r), force_(force), reply_(reply) {}

  void answer(bool inWrapper, std::uint8_t code, const std::uint32_t* data, std::size_t n) {
    if (inWrapper) {
      answerPm(code, data, n);
    } else {
      answerStandard(code);
    }
  }

 private:
  void begin(std::uint8_t code, std::uint32_t count) {
    reply_->push(code, true);
    reply_->push(count);
  }
  void byteValue(std::uint8_t code, std::uint8_t value) {
    begin(code, 1);
    reply_->push(value);
  }
  // 4 little-endian bytes of the raw value, then the part below one whole unit, so that
  // (raw / perUnit kept in 16 bits) + fraction / perUnit gives the value.
  void workValue(std::uint8_t code, std::uint32_t raw, std::uint32_t perUnit) {
    begin(code, 5);
    pushLittleEndian(reply_, raw, 4);
    reply_->push(raw % perUnit);
  }
  void withUnits(std::uint8_t code, std::uint16_t value, std::uint8_t units) {
    begin(code, 3);
    pushLittleEndian(reply_, value, 2);
    reply_->push(units);
  }

  void answerPm(std::uint8_t code, const std::uint32_t* data, std::size_t n) {
    switch (code) {
      case kPmStrokeState: byteValue(code, r_.strokeState); break;
      case kPmForcePlot: forcePlot(n > 0 ? data[0] : 0); break;
      case kPmDragFactor: byteValue(code, r_.dragFactor); break;
      case kPmWorkDistance: workValue(code, r_.workDistanceTenths, 10); break;
      case kPmWorkTime: workValue(code, r_.workTimeHundredths, 100); break;
      case kPmWorkoutType: byteValue(code, r_.workoutType); break;
      case kPmWorkoutState: byteValue(code, r_.workoutState); break;
      case kPmIntervalCount: byteValue(code, r_.intervalCount); break;
      case kPmIntervalType: byteValue(code, r_.intervalType); break;
      case kPmStrokeStats: strokeStatistics(); break;
      case kPmRestTime:
        begin(code, 2);
        pushLittleEndian(reply_, r_.restSeconds, 2);
        break;
      default: break;
    }
  }

  // A count byte, then at most the bytes asked for (whole points, at most 32 bytes).
  void forcePlot(std::uint32_t bytesAsked) {
    std::uint16_t points[kForcePlotMaxBytes / 2];
    const std::size_t wanted = std::min<std::uint32_t>(bytesAsked, kForcePlotMaxBytes) / 2;
    const std::size_t taken = force_ ? force_->takeForcePoints(points, wanted) : 0;
    begin(kPmForcePlot, static_cast<std::uint32_t>(1 + 2 * taken));
    reply_->push(static_cast<std::uint32_t>(2 * taken));
    for (std::size_t i = 0; i < taken; ++i) pushLittleEndian(reply_, points[i], 2);
  }

  void strokeStatistics() {
    begin(kPmStrokeStats, kStrokeStatsBytes);
    pushLittleEndian(reply_, r_.strokeDistanceCentimetres, 2);
    reply_->push(r_.driveHundredths);
    pushLittleEndian(reply_, r_.recoveryHundredths, 2);
    pushLittleEndian(reply_, r_.driveLengthCentimetres, 2);
    pushLittleEndian(reply_, r_.driveCount, 2);
    pushLittleEndian(reply_, r_.peakForceTenthsLbf, 2);
    pushLittleEndian(reply_, r_.impulseForceTenthsLbf, 2);
    pushLittleEndian(reply_, r_.averageForceTenthsLbf, 2);
    pushLittleEndian(reply_, r_.workTenthsJoule, 2);
  }

  void answerStandard(std::uint8_t code) {
    switch (code) {
      case kPace: withUnits(code, r_.paceSecondsPerKm, kUnitsSecondsPerKm); break;
      case kPower: withUnits(code, r_.watts, kUnitsWatts); break;
      case kCadence: withUnits(code, r_.strokesPerMinute, kUnitsStrokesPerMinute); break;
      case kWorkTime: {
        const std::uint32_t s = r_.standardWorkSeconds;
        begin(code, 3);
        reply_->push(std::min<std::uint32_t>(s / 3600, 255));
        reply_->push(s / 60 % 60);
        reply_->push(s % 60);
        break;
      }
      case kGetHeartRate: byteValue(code, r_.heartRate); break;
      case kHorizontalDistance: withUnits(code, r_.standardDistanceMetres, kUnitsMetres); break;
      case kGetVersion:
        begin(code, kVersionBytes);
        for (std::uint32_t byte : {1u, 2u, std::uint32_t{r_.model}, 0u, 0u, 0u, 0u}) {
          reply_->push(byte);
        }
        break;
      case kGetSerial: {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09u",
                      static_cast<unsigned>(r_.serialNumber % 1000000000u));
        begin(code, kSerialBytes);
        for (std::size_t i = 0; i < kSerialBytes; ++i)
          reply_->push(static_cast<unsigned char>(digits[i]));
        break;
      }
      case kCalories:
        begin(code, 2);
        pushLittleEndian(reply_, r_.calories, 2);
        break;
      case kReset:
      case kGoIdle:
      case kGoHaveId:
      case kGoInUse:
      case kGoFinished: begin(code, 0); break;
      default: break;
    }
  }

  const UnitReadings& r_;
  ForcePointSource* force_;
  Reply* reply_;
};

}  // namespace

bool frameIsWellFormed(const std::uint32_t* frame, std::size_t length) {
  auto visit = [](bool, std::uint8_t, const std::uint32_t*, std::size_t) {};
  auto onWrapper = [](bool) {};
  return frame && length > 0 && walk(frame, 0, length, false, visit, onWrapper);
}

bool frameHoldsCommand(const std::uint32_t* frame, std::size_t length, std::uint8_t code) {
  bool holds = false;
  auto visit = [&](bool, std::uint8_t c, const std::uint32_t*, std::size_t) {
    holds = holds || c == code;
  };
  auto onWrapper = [&](bool opening) { holds = holds || (opening && code == kPmWrapper); };
  return walk(frame, 0, length, false, visit, onWrapper) && holds;
}

void encodeReply(const std::uint32_t* frame, std::size_t length, const UnitReadings& readings,
                 ForcePointSource* force, Reply* reply) {
  CommandAnswerer answerer(readings, force, reply);
  std::size_t wrapperCountAt = 0;
  auto visit = [&](bool inWrapper, std::uint8_t code, const std::uint32_t* data, std::size_t n) {
    answerer.answer(inWrapper, code, data, n);
  };
  auto onWrapper = [&](bool opening) {
    if (opening) {
      reply->push(kPmWrapper, true);
      wrapperCountAt = reply->length;
      reply->push(0);
    } else if (reply->length - wrapperCountAt - 1 > 0xFF) {
      reply->overflowed = true;  // the group's count would not fit its byte
    } else {
      reply->elements[wrapperCountAt] =
          static_cast<std::uint32_t>(reply->length - wrapperCountAt - 1);
    }
  };
  walk(frame, 0, length, false, visit, onWrapper);
}

}  // namespace kelvane::sim
