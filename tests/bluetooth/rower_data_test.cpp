// Rower Data as a phone reads it: our notifications through a decoder written from the
// service's field table.
#include "bluetooth/rower_data.h"

#include <gtest/gtest.h>

#include "tests/support/rower_data_decoder.h"

namespace kelvane::test {
namespace {

RowerValues rowing() {
  RowerValues v;
  v.strokeRate = 27.5;
  v.strokeCount = 312;
  v.averageStrokeRate = 26;
  v.totalDistance = 70123;  // past 16 bits: a marathon's distance is uint24
  v.pace = 118.4;
  v.averagePace = 121.6;
  v.power = 214;
  v.averagePower = 199;
  v.energyTotal = 455;
  v.energyPerHour = 960;
  v.elapsedSeconds = 1834;
  return v;
}

TEST(RowerData, AFullSetTakesTwoNotificationsOfAtMostTwentyBytesTheFirstWithMoreData) {
  const std::vector<BluetoothValue> parts = rowerDataNotifications(rowing());
  ASSERT_EQ(parts.size(), 2u);
  for (const BluetoothValue& part : parts) EXPECT_LE(part.size(), 20u);
  EXPECT_EQ(parts[0][0] & 0x01, 0x01);
  EXPECT_EQ(parts[1][0] & 0x01, 0x00);
  // What an app shows live comes with the stroke rate and count, in the notification an app
  // that ignores "more data" still reads.
  std::string firstError;
  const std::optional<DecodedRowerData> second = decodeRowerData(parts[1], &firstError);
  ASSERT_TRUE(second) << firstError;
  EXPECT_EQ(second->totalDistance, 70123u);
  EXPECT_EQ(second->pace, 118u);
  EXPECT_EQ(second->power, 214);
  EXPECT_EQ(second->elapsedTime, 1834u);
  std::string error;
  const std::optional<DecodedRowerData> d = latestRowerData(parts, &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->strokeRate, 27.5);
  EXPECT_EQ(d->strokeCount, 312u);
  EXPECT_EQ(d->averageStrokeRate, 26);
  EXPECT_EQ(d->totalDistance, 70123u);
  EXPECT_EQ(d->pace, 118u);
  EXPECT_EQ(d->averagePace, 122u);
  EXPECT_EQ(d->power, 214);
  EXPECT_EQ(d->averagePower, 199);
  EXPECT_EQ(d->energyTotal, 455u);
  EXPECT_EQ(d->energyPerHour, 960u);
  EXPECT_EQ(d->energyPerMinute, 16u);
  EXPECT_EQ(d->elapsedTime, 1834u);
  EXPECT_FALSE(d->heartRate);  // none given: the field stays out
  // Every field we fill, and nothing else: resistance, METs and remaining time stay out.
  EXPECT_EQ(d->flags & ~0x0001, 0x097E);
}

TEST(RowerData, AHeartRateWhenKnownAndValuesBeyondTheirFieldsClamped) {
  RowerValues v = rowing();
  v.heartRate = 151;
  v.strokeRate = 200;          // 400 halves: more than a byte holds
  v.totalDistance = 1u << 25;  // more than 24 bits
  v.power = -5;
  std::string error;
  const std::optional<DecodedRowerData> d = latestRowerData(rowerDataNotifications(v), &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->heartRate, 151u);
  EXPECT_EQ(d->strokeRate, 127.5);
  EXPECT_EQ(d->totalDistance, 0xFFFFFFu);
  EXPECT_EQ(d->power, -5);
  for (const BluetoothValue& part : rowerDataNotifications(v)) EXPECT_LE(part.size(), 20u);
}

TEST(RowerData, TheFeatureSetsTheBitsOfWhatWeFillAndNoTargets) {
  const BluetoothValue features = featureValue(false);
  ASSERT_EQ(features.size(), 8u);
  const std::uint32_t machine = features[0] | features[1] << 8 | features[2] << 16 |
                                static_cast<std::uint32_t>(features[3]) << 24;
  EXPECT_EQ(machine, (1u << 1) | (1u << 2) | (1u << 5) | (1u << 9) | (1u << 12) | (1u << 14));
  EXPECT_EQ(features[4] | features[5] | features[6] | features[7], 0);
  EXPECT_EQ(featureValue(true)[1] & 0x04, 0x04);  // bit 10: heart rate
}

}  // namespace
}  // namespace kelvane::test
