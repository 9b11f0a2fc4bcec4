// A phone's reading of Rower Data (0x2AD1) notifications, written from the Fitness Machine
// Service's field table rather than from our encoder: each notification's flags say which
// fields follow, in flag order; one with "more data" (bit 0) set lacks the stroke rate and
// count, which come in the next. A strict reader: reserved bits, a short or long value fail.
// Plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {

struct DecodedRowerData {
  std::uint16_t flags = 0;
  std::optional<double> strokeRate;  // per minute
  std::optional<std::uint32_t> strokeCount;
  std::optional<double> averageStrokeRate;
  std::optional<std::uint32_t> totalDistance;
  std::optional<std::uint32_t> pace;  // s per 500 m
  std::optional<std::uint32_t> averagePace;
  std::optional<int> power;
  std::optional<int> averagePower;
  std::optional<std::uint32_t> energyTotal;
  std::optional<std::uint32_t> energyPerHour;
  std::optional<std::uint32_t> energyPerMinute;
  std::optional<std::uint32_t> heartRate;
  std::optional<std::uint32_t> elapsedTime;
};

// One notification, or nullopt with *error set.
inline std::optional<DecodedRowerData> decodeRowerData(const std::vector<std::uint8_t>& value,
                                                       std::string* error) {
  std::size_t at = 0;
  auto take = [&](int bytes) -> std::optional<std::uint32_t> {
    if (at + bytes > value.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(value[at + i]) << (8 * i);
    at += bytes;
    return v;
  };
  DecodedRowerData d;
  const auto flags = take(2);
  if (!flags) return *error = "shorter than its flags", std::nullopt;
  d.flags = static_cast<std::uint16_t>(*flags);
  if (d.flags & 0xE000) return *error = "reserved flag bits set", std::nullopt;
  bool ok = true;
  auto field = [&](std::uint16_t bit, int bytes, auto& into, double scale = 1) {
    if (!(d.flags & bit) || !ok) return;
    const auto v = take(bytes);
    if (!v) {
      ok = false;
      return;
    }
    using T = typename std::remove_reference_t<decltype(into)>::value_type;
    into = static_cast<T>(*v * scale);
  };
  if (!(d.flags & 0x0001)) {
    const auto rate = take(1);
    const auto count = take(2);
    if (!rate || !count) return *error = "no room for stroke rate and count", std::nullopt;
    d.strokeRate = *rate / 2.0;
    d.strokeCount = *count;
  }
  field(1u << 1, 1, d.averageStrokeRate, 0.5);
  field(1u << 2, 3, d.totalDistance);
  field(1u << 3, 2, d.pace);
  field(1u << 4, 2, d.averagePace);
  if ((d.flags & (1u << 5)) && ok) {
    const auto v = take(2);
    ok = v.has_value();
    if (v) d.power = static_cast<std::int16_t>(*v);
  }
  if ((d.flags & (1u << 6)) && ok) {
    const auto v = take(2);
    ok = v.has_value();
    if (v) d.averagePower = static_cast<std::int16_t>(*v);
  }
  if ((d.flags & (1u << 7)) && ok) ok = take(2).has_value();  // resistance level
  field(1u << 8, 2, d.energyTotal);
  field(1u << 8, 2, d.energyPerHour);
  field(1u << 8, 1, d.energyPerMinute);
  field(1u << 9, 1, d.heartRate);
  if ((d.flags & (1u << 10)) && ok) ok = take(1).has_value();  // metabolic equivalent
  field(1u << 11, 2, d.elapsedTime);
  if ((d.flags & (1u << 12)) && ok) ok = take(2).has_value();  // remaining time
  if (!ok) return *error = "shorter than its flags say", std::nullopt;
  if (at != value.size()) return *error = "longer than its flags say", std::nullopt;
  return d;
}

// The latest complete set of values in values: a notification without "more data" merged
// with the ones with it just before.
inline std::optional<DecodedRowerData> latestRowerData(
    const std::vector<std::vector<std::uint8_t>>& values, std::string* error) {
  std::optional<DecodedRowerData> merged;
  std::optional<DecodedRowerData> complete;
  for (const auto& value : values) {
    const std::optional<DecodedRowerData> d = decodeRowerData(value, error);
    if (!d) return std::nullopt;
    if (!merged) merged = DecodedRowerData{};
    auto fill = [](auto& to, const auto& from) {
      if (from) to = from;
    };
    fill(merged->strokeRate, d->strokeRate);
    fill(merged->strokeCount, d->strokeCount);
    fill(merged->averageStrokeRate, d->averageStrokeRate);
    fill(merged->totalDistance, d->totalDistance);
    fill(merged->pace, d->pace);
    fill(merged->averagePace, d->averagePace);
    fill(merged->power, d->power);
    fill(merged->averagePower, d->averagePower);
    fill(merged->energyTotal, d->energyTotal);
    fill(merged->energyPerHour, d->energyPerHour);
    fill(merged->energyPerMinute, d->energyPerMinute);
    fill(merged->heartRate, d->heartRate);
    fill(merged->elapsedTime, d->elapsedTime);
    merged->flags |= d->flags;
    if (!(d->flags & 0x0001)) {
      complete = merged;
      merged.reset();
    }
  }
  return complete;
}

}  // namespace kelvane::test
