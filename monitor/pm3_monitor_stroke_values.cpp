// The end of a stroke: the curve cut at the end of the drive, the stroke's values read and
// reported, and the curve's tail kept for the next stroke.
#include <algorithm>
#include <cmath>

#include "monitor/curve_shape.h"
#include "monitor/pm3_monitor.h"
#include "monitor/reply_reader.h"

namespace kelvane {

namespace {

// A point below this, after a higher one, is where the drive's force has run out.
constexpr std::uint16_t kCurveEndForce = 15;

// Reads the pace into the split and the calories per hour.
void applyPace(std::uint16_t pace, StrokeData& stroke) {
  stroke.caloriesPerHour =
      pace == 0 ? 0 : roundedToUint16(2.8 / std::pow(pace / 1000.0, 3) * 3.4416 + 300);
  const double halfPace = pace * 0.5;
  stroke.splitMinutes = std::floor(halfPace / 60);
  stroke.splitSeconds = halfPace - stroke.splitMinutes * 60;
}

}  // namespace

void PM3Monitor::lowResolutionUpdate() {
  const int last = strokeData.forceCurveCount - 1;
  const int half = last / 2;

  // Cut after the first low point, from the top, that follows a higher one; the low point
  // stays as the curve's last.
  for (int i = last - 1; i >= half; --i) {
    const std::uint16_t low = strokeData.forceCurve[i + 1];
    if (low < kCurveEndForce && strokeData.forceCurve[i] > low) {
      strokeData.forceCurveCount = static_cast<std::uint16_t>(i + 2);
      break;
    }
  }

  using namespace csafe;
  exchange({kPmWrapper, 0x03, kPmDragFactor, kPmWorkDistance, kPmWorkTime, kPace, kPower, kCadence,
            kWorkTime, kHorizontalDistance, kCalories},
           "lowResolutionUpdate tkcmdsetCSAFE_command");

  ReplyReader reply(responseData);
  if (auto f = reply.next(kPmDragFactor, kQuantity8Bytes)) strokeData.dragFactor = quantity8(*f);
  if (auto f = reply.next(kPmWorkDistance, kPmWorkBytes))
    strokeData.workDistance = pmWorkDistance(*f);
  // The PM work time is only taken in its full form; other counts are skipped.
  if (auto f = reply.next(kPmWorkTime, 0); f && f->count() == kPmWorkBytes) {
    strokeData.workTime = pmWorkTime(*f);
  }
  if (auto f = reply.next(kPace, kQuantity16Bytes)) applyPace(quantity16(*f), strokeData);
  if (auto f = reply.next(kPower, kQuantity16Bytes)) strokeData.power = quantity16(*f);
  if (auto f = reply.next(kCadence, kQuantity8Bytes)) {
    const std::uint8_t rate = quantity8(*f);
    if (rate != 0) {
      strokeRateSum = static_cast<std::uint16_t>(strokeRateSum + rate);
      strokeRateCount = static_cast<std::uint16_t>(strokeRateCount + 1);
      strokeData.strokesPerMinute = rate;
      strokeData.strokesPerMinuteAverage =
          static_cast<double>(strokeRateSum) / static_cast<double>(strokeRateCount);
    }
  }
  if (auto f = reply.next(kWorkTime, kStandardTimeBytes)) strokeData.time = standardWorkTime(*f);
  if (auto f = reply.next(kHorizontalDistance, kQuantity16Bytes))
    strokeData.distance = quantity16(*f);
  if (auto f = reply.next(kCalories, kQuantity16Bytes)) strokeData.caloriesTotal = quantity16(*f);

  strokeStatisticsUpdate();
  strokeData.peakPosition = peakPosition(strokeData.forceCurve, strokeData.forceCurveCount);

  notifyStrokeData(&strokeData);

  // The next stroke starts with this one's final low point and the points cut off, without
  // the newest point; when nothing was cut it starts empty.
  const int keepFrom = strokeData.forceCurveCount == 0 ? 0 : strokeData.forceCurveCount - 1;
  if (keepFrom < last) {
    std::copy(strokeData.forceCurve + keepFrom, strokeData.forceCurve + last,
              strokeData.forceCurve);
    strokeData.forceCurveCount = static_cast<std::uint16_t>(last - keepFrom);
  } else {
    strokeData.forceCurveCount = 0;
  }
}

}  // namespace kelvane
