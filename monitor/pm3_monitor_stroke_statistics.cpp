// After each stroke's values: the heart rate and what the monitor measured of the drive, in
// one exchange of its own (the stroke values' reply already fills most of the 64 elements).
#include <cmath>

#include "monitor/pm3_monitor.h"
#include "monitor/reply_reader.h"

namespace kelvane {

namespace {

std::uint16_t statsWord(const ReplyField& field, int at) {
  return static_cast<std::uint16_t>(field.byte(at) | field.byte(at + 1) << 8);
}

}  // namespace

void PM3Monitor::strokeStatisticsUpdate() {
  using namespace csafe;
  // The statistics command takes one data byte, unused (0).
  exchange({kPmWrapper, 0x03, kPmStrokeStats, 0x01, 0x00, kGetHeartRate},
           "strokeStatisticsUpdate tkcmdsetCSAFE_command");

  ReplyReader reply(responseData);
  StrokeStatistics& stats = strokeData.statistics;
  // A shorter answer is not the statistics this reading knows: taken as none.
  if (auto f = reply.next(kPmStrokeStats, kStrokeStatsBytes);
      f && f->count() >= kStrokeStatsBytes) {
    stats.read = true;
    stats.driveLength = statsWord(*f, kStatsDriveLength) / 100.0;
    stats.driveTime = static_cast<std::uint16_t>(f->byte(kStatsDriveTime) * 10);
    stats.peakForce = statsWord(*f, kStatsPeakForce) / 10.0 * kNewtonsPerPoundForce;
    stats.averageForce = statsWord(*f, kStatsAverageForce) / 10.0 * kNewtonsPerPoundForce;
    stats.work = statsWord(*f, kStatsWork) / 10.0;
  } else {
    // A monitor that does not answer the statistics leaves this stroke without them.
    stats = StrokeStatistics{};
  }
  // No answer, or the monitor's own "none", both leave the stroke without a heart rate.
  strokeData.heartRate = 0;
  if (auto f = reply.next(kGetHeartRate, kQuantity8Bytes)) {
    if (!isNoHeartRate(quantity8(*f))) strokeData.heartRate = quantity8(*f);
  }
}

}  // namespace kelvane
