#include "workouts/fit_file.h"

#include "workouts/local_time.h"

#include <algorithm>
#include <cmath>

#include "workouts/workout_laps.h"
#include "workouts/workout_totals.h"

namespace kelvane::workouts {
namespace {

// The FIT profile's numbers used here.
constexpr std::uint16_t kFileIdMessage = 0;
constexpr std::uint16_t kSessionMessage = 18;
constexpr std::uint16_t kLapMessage = 19;
constexpr std::uint16_t kRecordMessage = 20;
constexpr std::uint16_t kEventMessage = 21;
constexpr std::uint16_t kActivityMessage = 34;
constexpr std::uint16_t kDeviceInfoMessage = 23;
constexpr std::uint16_t kFileCreatorMessage = 49;
constexpr std::uint16_t kFieldDescriptionMessage = 206;
constexpr std::uint16_t kDeveloperDataIdMessage = 207;
constexpr std::uint8_t kTimestampField = 253;
constexpr std::uint8_t kMessageIndexField = 254;
constexpr std::uint8_t kFileTypeActivity = 4;
constexpr std::uint16_t kManufacturerDevelopment = 255;
constexpr std::uint8_t kSportRowing = 15;
constexpr std::uint8_t kSubSportIndoorRowing = 14;
constexpr std::uint8_t kEventTimer = 0;
constexpr std::uint8_t kEventSession = 8;
constexpr std::uint8_t kEventLap = 9;
constexpr std::uint8_t kEventActivity = 26;
constexpr std::uint8_t kEventTypeStart = 0;
constexpr std::uint8_t kEventTypeStop = 1;
constexpr std::uint8_t kEventTypeStopAll = 4;
constexpr std::uint8_t kProtocolVersion = 0x20;  // 2.0: developer fields
constexpr std::uint16_t kProfileVersion = 2132;  // 21.32
// Seconds from the Unix epoch to the FIT epoch, 1989-12-31 00:00:00 UTC.
const TimePoint kFitEpoch(boost::gregorian::date(1989, 12, 31));

// The invalid values of the base types: a field with no value.
constexpr std::uint8_t kNoU8 = 0xFF;
constexpr std::uint16_t kNoU16 = 0xFFFF;

// Our developer fields, on developer data index 0 (docs/workout-log.md). The names, units
// and scales are the ones rowing sites read from other rowing apps' files; a value is stored
// as value x scale.
struct DeveloperField {
  std::uint8_t number;
  FitType type;
  const char* name;
  const char* units;
  std::uint8_t scale;
};
constexpr DeveloperField kDragFactor{0, FitType::UInt16, "DragFactor", "", 1};
constexpr DeveloperField kStrokeDistance{1, FitType::UInt16, "StrokeDistance", "m", 100};
constexpr DeveloperField kDriveTime{2, FitType::UInt16, "DriveTime", "ms", 1};
constexpr DeveloperField kRecoveryTime{3, FitType::UInt16, "StrokeRecoveryTime", "ms", 1};
constexpr DeveloperField kDriveLength{4, FitType::UInt16, "DriveLength", "m", 100};
constexpr DeveloperField kPeakForce{5, FitType::UInt16, "PeakDriveForceN", "N", 10};
constexpr DeveloperField kAverageForce{6, FitType::UInt16, "AverageDriveForceN", "N", 10};
constexpr DeveloperField kWork{7, FitType::UInt16, "WorkPerStroke", "J", 10};
constexpr DeveloperField kDeveloperFields[] = {
    kDragFactor,  kStrokeDistance, kDriveTime,    kRecoveryTime,
    kDriveLength, kPeakForce,      kAverageForce, kWork};

// Kelvane's application id in the developer data id message.
constexpr std::uint8_t kApplicationId[16] = {0x6b, 0x65, 0x6c, 0x76, 0x61, 0x6e, 0x65, 0x2d,
                                             0x77, 0x6f, 0x72, 0x6b, 0x6f, 0x75, 0x74, 0x01};

// Local message types: one per kind of message in the file.
enum Local : std::uint8_t {
  kLocalFileId,
  kLocalDeveloperId,
  kLocalFieldDescription,
  kLocalEvent,
  kLocalRecord,
  kLocalLap,
  kLocalSession,
  kLocalActivity,
  kLocalFileCreator,
  kLocalDeviceInfo,
};

// The program's version as FIT writes software versions (× 100): 0.5 is 50.
constexpr std::uint16_t kSoftwareVersion = 50;
// device_info's device index of the file's creator; the monitor's is the next.
constexpr std::uint8_t kCreatorDeviceIndex = 0;
constexpr std::uint8_t kMonitorDeviceIndex = 1;
constexpr std::uint8_t kSourceTypeLocal = 5;

std::uint32_t scaled(double value, double scale) {
  const double v = std::round(value * scale);
  if (!(v > 0)) return 0;
  return v > 4294967294.0 ? 4294967294u : static_cast<std::uint32_t>(v);
}

std::uint16_t scaled16(double value, double scale) {
  const std::uint32_t v = scaled(value, scale);
  return v > 65534 ? 65534 : static_cast<std::uint16_t>(v);
}

std::uint8_t small(double value) {
  const double v = std::round(value);
  if (!(v > 0)) return 0;
  return v > 254 ? 254 : static_cast<std::uint8_t>(v);
}

void appendLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

TimePoint at(const Workout& workout, std::int64_t ms) {
  return workout.start + boost::posix_time::milliseconds(ms);
}

FitMessage totalsMessage(std::uint16_t global, const Workout& workout, const StrokeTotals& totals,
                         std::uint32_t startTime, std::uint32_t endTime, std::uint16_t index) {
  const bool session = global == kSessionMessage;
  FitMessage m;
  m.global = global;
  m.fields = {
      fitU16(kMessageIndexField, index),
      fitU32(kTimestampField, endTime),
      fitEnum(0, session ? kEventSession : kEventLap),
      fitEnum(1, kEventTypeStop),
      fitU32(2, startTime),
      fitU32(7, scaled(totals.seconds, 1000)),                 // total elapsed time, ms
      fitU32(8, scaled(totals.seconds, 1000)),                 // total timer time, ms
      fitU32(9, scaled(totals.metres, 100)),                   // total distance, cm
      fitU32(10, static_cast<std::uint32_t>(totals.strokes)),  // total cycles: strokes
      fitU16(11, totals.calories),
      fitU16(session ? 14 : 13, scaled16(totals.averageSpeed, 1000)),
      fitU16(session ? 15 : 14, scaled16(totals.maxSpeed, 1000)),
      fitU8(session ? 16 : 15, totals.averageHeartRate ? small(*totals.averageHeartRate) : kNoU8),
      fitU8(session ? 17 : 16, totals.maxHeartRate ? small(*totals.maxHeartRate) : kNoU8),
      fitU8(session ? 18 : 17, small(totals.averageRate)),
      fitU8(session ? 19 : 18, small(totals.maxRate)),
      fitU16(session ? 20 : 19, static_cast<std::uint16_t>(std::lround(totals.averagePower))),
      fitU16(session ? 21 : 20, totals.maxPower),
      fitEnum(session ? 5 : 25, kSportRowing),
      fitEnum(session ? 6 : 39, kSubSportIndoorRowing),
  };
  (void)workout;
  return m;
}

}  // namespace

std::uint16_t fitCrc(const std::uint8_t* bytes, std::size_t size, std::uint16_t crc) {
  static constexpr std::uint16_t kTable[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00,
                                               0x2800, 0xE401, 0xA001, 0x6C00, 0x7800, 0xB401,
                                               0x5000, 0x9C01, 0x8801, 0x4400};
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = bytes[i];
    std::uint16_t tmp = kTable[crc & 0xF];
    crc = static_cast<std::uint16_t>((crc >> 4) & 0x0FFF);
    crc = static_cast<std::uint16_t>(crc ^ tmp ^ kTable[byte & 0xF]);
    tmp = kTable[crc & 0xF];
    crc = static_cast<std::uint16_t>((crc >> 4) & 0x0FFF);
    crc = static_cast<std::uint16_t>(crc ^ tmp ^ kTable[(byte >> 4) & 0xF]);
  }
  return crc;
}

FitField fitEnum(std::uint8_t number, std::uint8_t value) {
  return {number, FitType::Enum, {value}};
}
FitField fitU8(std::uint8_t number, std::uint8_t value) {
  return {number, FitType::UInt8, {value}};
}
FitField fitU16(std::uint8_t number, std::uint16_t value) {
  FitField f{number, FitType::UInt16, {}};
  appendLe(f.bytes, value, 2);
  return f;
}
FitField fitU32(std::uint8_t number, std::uint32_t value) {
  FitField f{number, FitType::UInt32, {}};
  appendLe(f.bytes, value, 4);
  return f;
}
FitField fitU32z(std::uint8_t number, std::uint32_t value) {
  FitField f{number, FitType::UInt32z, {}};
  appendLe(f.bytes, value, 4);
  return f;
}
FitField fitString(std::uint8_t number, const std::string& text, std::size_t size) {
  FitField f{number, FitType::String, std::vector<std::uint8_t>(size, 0)};
  std::copy_n(text.begin(), std::min(text.size(), size - 1), f.bytes.begin());
  return f;
}
FitField fitBytes(std::uint8_t number, const std::vector<std::uint8_t>& bytes) {
  return {number, FitType::Byte, bytes};
}

void FitEncoder::write(std::uint8_t localType, const FitMessage& message) {
  // The definition: reserved, little-endian, global number, the fields, the developer fields.
  std::vector<std::uint8_t> layout = {0, 0};
  appendLe(layout, message.global, 2);
  layout.push_back(static_cast<std::uint8_t>(message.fields.size()));
  for (const FitField& f : message.fields) {
    layout.push_back(f.number);
    layout.push_back(static_cast<std::uint8_t>(f.bytes.size()));
    layout.push_back(static_cast<std::uint8_t>(f.type));
  }
  const bool developer = !message.developerFields.empty();
  if (developer) {
    layout.push_back(static_cast<std::uint8_t>(message.developerFields.size()));
    for (const FitField& f : message.developerFields) {
      layout.push_back(f.number);
      layout.push_back(static_cast<std::uint8_t>(f.bytes.size()));
      layout.push_back(0);  // developer data index
    }
  }
  const std::uint8_t local = localType & 0x0F;
  if (layouts_[local] != layout) {
    records_.push_back(static_cast<std::uint8_t>(0x40 | (developer ? 0x20 : 0) | local));
    records_.insert(records_.end(), layout.begin(), layout.end());
    layouts_[local] = layout;
  }
  records_.push_back(local);
  for (const FitField& f : message.fields)
    records_.insert(records_.end(), f.bytes.begin(), f.bytes.end());
  for (const FitField& f : message.developerFields) {
    records_.insert(records_.end(), f.bytes.begin(), f.bytes.end());
  }
}

std::string FitEncoder::finish() const {
  std::vector<std::uint8_t> file = {14, kProtocolVersion};
  appendLe(file, kProfileVersion, 2);
  appendLe(file, static_cast<std::uint32_t>(records_.size()), 4);
  for (char c : std::string(".FIT")) file.push_back(static_cast<std::uint8_t>(c));
  appendLe(file, fitCrc(file.data(), 12), 2);
  file.insert(file.end(), records_.begin(), records_.end());
  appendLe(file, fitCrc(file.data(), file.size()), 2);
  return std::string(file.begin(), file.end());
}

std::uint32_t fitTime(const TimePoint& time) {
  if (time.is_special() || time < kFitEpoch) return 0;
  return static_cast<std::uint32_t>((time - kFitEpoch).total_seconds());
}

std::string fitFileOf(const Workout& workout) {
  FitEncoder fit;
  const std::uint32_t startTime = fitTime(workout.start);
  const std::int64_t lastMs = workout.strokes.empty() ? workout.endMs : workout.strokes.back().atMs;
  const std::uint32_t endTime = fitTime(at(workout, std::max(lastMs, workout.endMs)));

  std::uint32_t serial = 0;
  if (!workout.serial.empty() && workout.serial.size() <= 9 &&
      std::all_of(workout.serial.begin(), workout.serial.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    serial = static_cast<std::uint32_t>(std::stoul(workout.serial));
  }
  fit.write(kLocalFileId, {kFileIdMessage,
                           {fitEnum(0, kFileTypeActivity), fitU16(1, kManufacturerDevelopment),
                            fitU16(2, static_cast<std::uint16_t>(
                                          workout.model.size() == 3 ? workout.model[2] - '0' : 0)),
                            fitU32z(3, serial), fitU32(4, startTime)},
                           {}});
  fit.write(kLocalFileCreator, {kFileCreatorMessage, {fitU16(0, kSoftwareVersion)}, {}});
  // The creator (this program) and the monitor the workout was rowed on.
  fit.write(kLocalDeviceInfo,
            {kDeviceInfoMessage,
             {fitU32(kTimestampField, startTime), fitU8(0, kCreatorDeviceIndex),
              fitU16(2, kManufacturerDevelopment), fitU16(4, 0), fitU16(5, kSoftwareVersion),
              fitEnum(25, kSourceTypeLocal), fitString(27, "Kelvane", 20)},
             {}});
  const std::string monitorName = workout.model.empty() ? "Rowing monitor" : workout.model;
  fit.write(kLocalDeviceInfo,
            {kDeviceInfoMessage,
             {fitU32(kTimestampField, startTime), fitU8(0, kMonitorDeviceIndex),
              fitU16(2, kManufacturerDevelopment), fitU32z(3, serial),  // 0: not known
              fitU16(4, static_cast<std::uint16_t>(
                            workout.model.size() == 3 ? workout.model[2] - '0' : 0)),
              fitU16(5, 0xFFFF), fitEnum(25, kSourceTypeLocal), fitString(27, monitorName, 20)},
             {}});
  fit.write(kLocalDeveloperId, {kDeveloperDataIdMessage,
                                {fitBytes(1, std::vector<std::uint8_t>(std::begin(kApplicationId),
                                                                       std::end(kApplicationId))),
                                 fitU8(3, 0), fitU32(4, 5)},
                                {}});
  for (const DeveloperField& d : kDeveloperFields) {
    fit.write(kLocalFieldDescription,
              {kFieldDescriptionMessage,
               {fitU8(0, 0), fitU8(1, d.number), fitU8(2, static_cast<std::uint8_t>(d.type)),
                fitString(3, d.name, 32), fitU8(6, d.scale), fitString(8, d.units, 8)},
               {}});
  }
  fit.write(kLocalEvent, {kEventMessage,
                          {fitU32(kTimestampField, startTime), fitEnum(0, kEventTimer),
                           fitEnum(1, kEventTypeStart), fitU8(4, 0)},
                          {}});
  double previousMetres = 0;
  std::size_t next = 0;
  for (const WorkoutStroke& s : workout.strokes) {
    const std::size_t index = next++;
    const bool afterPause = workout.afterPause(index);
    if (afterPause) {
      // A gap in the data: the timer stops at its start and starts again at its end.
      for (const WorkoutPause& pause : workout.pauses) {
        if (pause.firstStroke != index) continue;
        fit.write(kLocalEvent,
                  {kEventMessage,
                   {fitU32(kTimestampField, fitTime(at(workout, pause.fromMs))),
                    fitEnum(0, kEventTimer), fitEnum(1, kEventTypeStopAll), fitU8(4, 0)},
                   {}});
        fit.write(kLocalEvent, {kEventMessage,
                                {fitU32(kTimestampField, fitTime(at(workout, pause.toMs))),
                                 fitEnum(0, kEventTimer), fitEnum(1, kEventTypeStart), fitU8(4, 0)},
                                {}});
        break;
      }
    }
    const std::uint16_t strokeDistance =
        afterPause ? kNoU16 : scaled16(std::max(0.0, s.metres() - previousMetres), 100);
    previousMetres = s.metres();
    // The monitor's own drive time where it gave one, else the one the phases showed.
    const std::optional<std::uint32_t> driveMs =
        s.drive ? std::optional<std::uint32_t>(s.drive->driveTimeMs) : s.driveMs;
    const auto measure = [&](double DriveMeasures::*field, const DeveloperField& d) {
      return fitU16(d.number, s.drive ? scaled16(*s.drive.*field, d.scale) : kNoU16);
    };
    FitMessage record{
        kRecordMessage,
        {fitU32(kTimestampField, fitTime(at(workout, s.atMs))),
         fitU8(3, s.heartRate ? small(*s.heartRate) : kNoU8), fitU8(4, small(s.strokeRate)),
         fitU32(5, scaled(s.metres(), 100)), fitU16(6, scaled16(speedOfPace(s.paceSeconds), 1000)),
         fitU16(7, s.power), fitU16(33, s.calories)},
        {fitU16(kDragFactor.number, s.dragFactor ? s.dragFactor : kNoU16),
         fitU16(kStrokeDistance.number, strokeDistance),
         fitU16(kDriveTime.number, driveMs ? scaled16(*driveMs, 1) : kNoU16),
         fitU16(kRecoveryTime.number, s.recoveryMs ? scaled16(*s.recoveryMs, 1) : kNoU16),
         measure(&DriveMeasures::driveLength, kDriveLength),
         measure(&DriveMeasures::peakForce, kPeakForce),
         measure(&DriveMeasures::averageForce, kAverageForce),
         measure(&DriveMeasures::work, kWork)}};
    fit.write(kLocalRecord, record);
  }
  fit.write(kLocalEvent, {kEventMessage,
                          {fitU32(kTimestampField, endTime), fitEnum(0, kEventTimer),
                           fitEnum(1, kEventTypeStopAll), fitU8(4, 0)},
                          {}});
  const std::vector<Lap> laps = lapsOf(workout);
  std::uint16_t index = 0;
  for (const Lap& lap : laps) {
    const StrokeTotals totals = totalsOf(workout, lap.firstStroke, lap.endStroke);
    const std::uint32_t lapStart =
        lap.firstStroke == 0 ? startTime
                             : fitTime(at(workout, workout.strokes[lap.firstStroke - 1].atMs));
    const std::uint32_t lapEnd =
        lap.endStroke == 0 ? startTime
                           : fitTime(at(workout, workout.strokes[lap.endStroke - 1].atMs));
    fit.write(kLocalLap, totalsMessage(kLapMessage, workout, totals, lapStart, lapEnd, index++));
  }
  const StrokeTotals all = totalsOf(workout, 0, workout.strokes.size());
  FitMessage session = totalsMessage(kSessionMessage, workout, all, startTime, endTime, 0);
  session.fields.push_back(fitU16(25, 0));  // first lap index
  session.fields.push_back(fitU16(26, static_cast<std::uint16_t>(laps.size())));
  fit.write(kLocalSession, session);
  fit.write(kLocalActivity,
            {kActivityMessage,
             {fitU32(kTimestampField, endTime), fitU32(0, scaled(all.seconds, 1000)), fitU16(1, 1),
              fitEnum(2, 0), fitEnum(3, kEventActivity), fitEnum(4, kEventTypeStop),
              // The end in the rower's own time, so that sites show it as rowed.
              fitU32(5, endTime + static_cast<std::uint32_t>(localOffsetSeconds(
                                      at(workout, std::max(lastMs, workout.endMs)))))},
             {}});
  return fit.finish();
}

}  // namespace kelvane::workouts
