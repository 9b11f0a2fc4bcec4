#include "service/wire/update_bodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::test {
namespace {

std::vector<int> asInts(const Json::Value& array) {
  std::vector<int> out;
  for (const Json::Value& v : array) out.push_back(v.asInt());
  return out;
}

TEST(LiveForceBody, CarriesOnlyThePointsOfThisReport) {
  std::uint16_t points[8] = {1, 2, 3, 4, 5, 10, 25, 40};
  const Json::Value body = kelvane::liveForceBody(points, 5, 8);
  EXPECT_EQ(body.getMemberNames(), (std::vector<std::string>{"forceCurve", "forceCurveCount"}));
  EXPECT_EQ(asInts(body["forceCurve"]), (std::vector<int>{10, 25, 40}));
  EXPECT_EQ(body["forceCurveCount"].asInt(), 3);
}

TEST(LiveForceBody, PointsUseTheWholeUnsignedRange) {
  std::uint16_t points[2] = {0, 65535};
  EXPECT_EQ(asInts(kelvane::liveForceBody(points, 0, 2)["forceCurve"]),
            (std::vector<int>{0, 65535}));
}

TEST(StrokePhaseBody, NamesThePhaseAndKeepsTheDuration) {
  const Json::Value atCatch = kelvane::strokePhaseBody(StrokePhase::Catch, 0);
  EXPECT_EQ(atCatch.getMemberNames(), (std::vector<std::string>{"duration", "strokePhase"}));
  EXPECT_EQ(atCatch["strokePhase"].asString(), "Catch");
  EXPECT_TRUE(atCatch["duration"].isIntegral());
  EXPECT_EQ(atCatch["duration"].asInt(), 0);

  EXPECT_EQ(kelvane::strokePhaseBody(StrokePhase::Recovery, 1234)["duration"].asInt(), 1234);
  EXPECT_EQ(kelvane::strokePhaseBody(static_cast<StrokePhase>(9), 0)["strokePhase"].asString(), "");
}

TEST(StrokeDataRounding, AverageRateToOneDecimalHalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(kelvane::roundToTenths(24.25), 24.3);
  EXPECT_DOUBLE_EQ(kelvane::roundToTenths(23.44), 23.4);
  EXPECT_DOUBLE_EQ(kelvane::roundToTenths(23.45), 23.5);
  EXPECT_DOUBLE_EQ(kelvane::roundToTenths(-0.25), -0.3);
  EXPECT_DOUBLE_EQ(kelvane::roundToTenths(0), 0);
}

StrokeData sampleStroke() {
  StrokeData stroke;
  stroke.workDistance = 123.5;
  stroke.workTime = 0.25;
  stroke.splitMinutes = 0;
  stroke.splitSeconds = 0.5;
  stroke.power = 250;
  stroke.strokesPerMinuteAverage = 24.25;
  stroke.strokesPerMinute = 26;
  stroke.distance = 124;
  stroke.time = 1;
  stroke.dragFactor = 120;
  stroke.caloriesTotal = 17;
  stroke.caloriesPerHour = 900;
  stroke.forceCurveCount = 3;
  stroke.forceCurve[0] = 7;
  stroke.forceCurve[1] = 70;
  stroke.forceCurve[2] = 700;
  return stroke;
}

TEST(StrokeDataBody, ConvertsTimesToMillisecondsAsRealNumbers) {
  const Json::Value body = kelvane::strokeDataBody(sampleStroke(), true);
  // Real members stay real, so that the text form shows their decimal point.
  for (const char* name :
       {"workDistance", "workTime", "splitTime", "strokesPerMinuteAverage", "time"}) {
    EXPECT_EQ(body[name].type(), Json::realValue) << name;
  }
  EXPECT_DOUBLE_EQ(body["workDistance"].asDouble(), 123.5);
  EXPECT_DOUBLE_EQ(body["workTime"].asDouble(), 250.0);
  EXPECT_DOUBLE_EQ(body["splitTime"].asDouble(), 500.0);
  EXPECT_DOUBLE_EQ(body["strokesPerMinuteAverage"].asDouble(), 24.3);
  EXPECT_DOUBLE_EQ(body["time"].asDouble(), 1000.0);
  for (const char* name : {"power", "strokesPerMinute", "distance", "dragFactor", "caloriesTotal",
                           "caloriesPerHour", "forceCurveCount"}) {
    EXPECT_TRUE(body[name].isIntegral()) << name;
  }
  EXPECT_EQ(body["power"].asInt(), 250);
  EXPECT_EQ(body["strokesPerMinute"].asInt(), 26);
  EXPECT_EQ(body["distance"].asInt(), 124);
  EXPECT_EQ(body["dragFactor"].asInt(), 120);
  EXPECT_EQ(body["caloriesTotal"].asInt(), 17);
  EXPECT_EQ(body["caloriesPerHour"].asInt(), 900);
  EXPECT_EQ(body["forceCurveCount"].asInt(), 3);
  EXPECT_EQ(asInts(body["forceCurve"]), (std::vector<int>{7, 70, 700}));
}

TEST(StrokeDataBody, NumberEdges) {
  StrokeData stroke = sampleStroke();
  stroke.workTime = 0.0019;  // floor to whole milliseconds: 1
  stroke.splitMinutes = 1;   // pace 1:45.3 = 105300 ms, not rounded
  stroke.splitSeconds = 45.3;
  stroke.time = 65535;  // no 16-bit wrap of the product
  stroke.strokesPerMinuteAverage = 23.44;
  const Json::Value body = kelvane::strokeDataBody(stroke, false);
  EXPECT_DOUBLE_EQ(body["workTime"].asDouble(), 1.0);
  EXPECT_DOUBLE_EQ(body["splitTime"].asDouble(), (60.0 + 45.3) * 1000.0);
  EXPECT_DOUBLE_EQ(body["time"].asDouble(), 65535000.0);
  EXPECT_DOUBLE_EQ(body["strokesPerMinuteAverage"].asDouble(), 23.4);
}

TEST(StrokeDataBody, WithoutForceGraphHasExactlyElevenMembers) {
  const Json::Value body = kelvane::strokeDataBody(sampleStroke(), false);
  EXPECT_EQ(
      body.getMemberNames(),
      (std::vector<std::string>{"caloriesPerHour", "caloriesTotal", "distance", "dragFactor",
                                "power", "splitTime", "strokesPerMinute", "strokesPerMinuteAverage",
                                "time", "workDistance", "workTime"}));
}

TEST(StrokeDataBody, EmptyCurveIsAnEmptyArrayWithCountZero) {
  StrokeData stroke = sampleStroke();
  stroke.forceCurveCount = 0;
  const Json::Value body = kelvane::strokeDataBody(stroke, true);
  EXPECT_TRUE(body["forceCurve"].isArray());
  EXPECT_EQ(body["forceCurve"].size(), 0u);
  EXPECT_EQ(body["forceCurveCount"].asInt(), 0);
}

TEST(StrokeDataBody, FullCurveOfFiveHundredTwelvePoints) {
  StrokeData stroke = sampleStroke();
  stroke.forceCurveCount = kForceCurveCapacity;
  for (int i = 0; i < kForceCurveCapacity; ++i)
    stroke.forceCurve[i] = static_cast<std::uint16_t>(i);
  const Json::Value body = kelvane::strokeDataBody(stroke, true);
  ASSERT_EQ(body["forceCurve"].size(), 512u);
  EXPECT_EQ(body["forceCurve"][511].asInt(), 511);
}

}  // namespace
}  // namespace kelvane::test
