#include "bluetooth/rower_data.h"

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace {

// A field's bytes, little-endian, its value clamped to what the width holds.
void putUnsigned(BluetoothValue& out, double value, int bytes) {
  const double most = std::ldexp(1.0, 8 * bytes) - 1;
  const auto clamped = static_cast<std::uint32_t>(std::clamp(std::round(value), 0.0, most));
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(clamped >> (8 * i)));
}

void putSigned16(BluetoothValue& out, int value) {
  const auto clamped = static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
  putUnsigned(out, static_cast<std::uint16_t>(clamped), 2);
}

struct Field {
  std::uint16_t flag;
  BluetoothValue bytes;
};

// Every field but the stroke rate and count (which belong to the notification without "more
// data"), in flag order.
std::vector<Field> optionalFields(const RowerValues& v) {
  std::vector<Field> fields;
  auto add = [&](std::uint16_t flag, auto write) {
    Field field{flag, {}};
    write(field.bytes);
    fields.push_back(std::move(field));
  };
  add(ftms::kAverageStrokeRate,
      [&](BluetoothValue& b) { putUnsigned(b, v.averageStrokeRate * 2, 1); });
  add(ftms::kTotalDistance, [&](BluetoothValue& b) { putUnsigned(b, v.totalDistance, 3); });
  add(ftms::kInstantaneousPace, [&](BluetoothValue& b) { putUnsigned(b, v.pace, 2); });
  add(ftms::kAveragePace, [&](BluetoothValue& b) { putUnsigned(b, v.averagePace, 2); });
  add(ftms::kInstantaneousPower, [&](BluetoothValue& b) { putSigned16(b, v.power); });
  add(ftms::kAveragePower, [&](BluetoothValue& b) { putSigned16(b, v.averagePower); });
  add(ftms::kExpendedEnergy, [&](BluetoothValue& b) {
    putUnsigned(b, v.energyTotal, 2);
    putUnsigned(b, v.energyPerHour, 2);
    putUnsigned(b, v.energyPerHour / 60.0, 1);
  });
  if (v.heartRate) add(ftms::kHeartRate, [&](BluetoothValue& b) { b.push_back(*v.heartRate); });
  add(ftms::kElapsedTime, [&](BluetoothValue& b) { putUnsigned(b, v.elapsedSeconds, 2); });
  return fields;
}

BluetoothValue notification(std::uint16_t flags, const std::vector<const Field*>& fields,
                            const BluetoothValue& strokeFields) {
  BluetoothValue out;
  for (const Field* field : fields) flags |= field->flag;
  putUnsigned(out, flags, 2);
  out.insert(out.end(), strokeFields.begin(), strokeFields.end());
  for (const Field* field : fields) out.insert(out.end(), field->bytes.begin(), field->bytes.end());
  return out;
}

}  // namespace

bool RowerValues::operator==(const RowerValues& o) const {
  return strokeRate == o.strokeRate && strokeCount == o.strokeCount &&
         averageStrokeRate == o.averageStrokeRate && totalDistance == o.totalDistance &&
         pace == o.pace && averagePace == o.averagePace && power == o.power &&
         averagePower == o.averagePower && energyTotal == o.energyTotal &&
         energyPerHour == o.energyPerHour && heartRate == o.heartRate &&
         elapsedSeconds == o.elapsedSeconds;
}

std::vector<BluetoothValue> rowerDataNotifications(const RowerValues& values,
                                                   std::size_t maxBytes) {
  BluetoothValue strokeFields;
  putUnsigned(strokeFields, values.strokeRate * 2, 1);
  putUnsigned(strokeFields, values.strokeCount, 2);
  const std::vector<Field> fields = optionalFields(values);

  // Everything in one notification when it fits. Else the last one carries the stroke rate
  // and count with what an app shows live (distance, pace, power, heart rate, time), so an app
  // that reads only the notifications without "more data" still has them; the averages and
  // the energy go before it, with "more data" set.
  std::size_t total = 2 + strokeFields.size();
  for (const Field& field : fields) total += field.bytes.size();
  const auto live = [](std::uint16_t flag) {
    return flag == ftms::kTotalDistance || flag == ftms::kInstantaneousPace ||
           flag == ftms::kInstantaneousPower || flag == ftms::kHeartRate ||
           flag == ftms::kElapsedTime;
  };
  std::vector<const Field*> last;
  std::vector<const Field*> before;
  std::size_t room = maxBytes - 2 - strokeFields.size();
  for (const Field& field : fields) {
    if (total <= maxBytes || (live(field.flag) && field.bytes.size() <= room)) {
      if (total > maxBytes) room -= field.bytes.size();
      last.push_back(&field);
    } else {
      before.push_back(&field);
    }
  }
  std::vector<BluetoothValue> out;
  std::vector<const Field*> pending;
  std::size_t used = 2;
  for (const Field* field : before) {
    if (used + field->bytes.size() > maxBytes) {
      out.push_back(notification(ftms::kMoreData, pending, {}));
      pending.clear();
      used = 2;
    }
    pending.push_back(field);
    used += field->bytes.size();
  }
  if (!pending.empty()) out.push_back(notification(ftms::kMoreData, pending, {}));
  out.push_back(notification(0, last, strokeFields));
  return out;
}

BluetoothValue featureValue(bool heartRate) {
  std::uint32_t features = ftms::kFeatureCadence | ftms::kFeatureTotalDistance |
                           ftms::kFeaturePace | ftms::kFeatureExpendedEnergy |
                           ftms::kFeatureElapsedTime | ftms::kFeaturePower;
  if (heartRate) features |= ftms::kFeatureHeartRate;
  BluetoothValue out;
  putUnsigned(out, features, 4);
  putUnsigned(out, 0, 4);  // no target settings
  return out;
}

BluetoothValue trainingStatusValue(std::uint8_t status) {
  return {0x00, status};
}

}  // namespace kelvane
