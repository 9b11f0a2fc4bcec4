// The workout's average force curve: drives of different lengths resampled onto the same
// shares of the drive before they are added up, strokes without a curve left out, and no
// curve for a workout none of whose strokes has one.
#include "workouts/average_force_curve.h"

#include <gtest/gtest.h>

#include "sdk/csafe_protocol.h"
#include "workouts/workout_listing.h"

#include <json/reader.h>

namespace kelvane::test {
namespace {

using workouts::kAverageCurvePoints;

workouts::WorkoutStroke strokeWith(std::vector<std::uint16_t> curve) {
  workouts::WorkoutStroke stroke;
  stroke.forceCurve = std::move(curve);
  return stroke;
}

// Two drives of the same shape, a triangle peaking at half the drive, of 3 and of 7 points
// (peaks 300 and 150), and strokes with no curve or a single point between them. Their mean
// is the triangle peaking at 225 (pounds-force): 450 x up to half the drive, 450 (1 - x)
// after it. Averaging point by point without resampling would not give a triangle at all.
workouts::Workout triangles() {
  workouts::Workout workout;
  workout.strokes = {strokeWith({0, 300, 0}), strokeWith({}),
                     strokeWith({0, 50, 100, 150, 100, 50, 0}), strokeWith({777})};
  return workout;
}

double triangleMean(double x) {
  return 450.0 * (x <= 0.5 ? x : 1.0 - x);
}

TEST(AverageForceCurve, DrivesOfDifferentLengthsAddUpAtTheSameShareOfTheDrive) {
  const auto average = workouts::averageForceCurveOf(triangles());
  ASSERT_TRUE(average);
  EXPECT_EQ(average->strokes, 2u) << "no curve and a single point are left out";
  ASSERT_EQ(average->newtons.size(), kAverageCurvePoints);
  for (std::size_t j = 0; j < kAverageCurvePoints; ++j) {
    const double x = static_cast<double>(j) / static_cast<double>(kAverageCurvePoints - 1);
    EXPECT_NEAR(average->newtons[j], triangleMean(x) * csafe::kNewtonsPerPoundForce, 1e-9)
        << "point " << j;
  }
  // Resampling a curve keeps its ends and its straight stretches.
  const std::vector<double> ramp = workouts::resampledCurve({10, 20}, 5);
  EXPECT_EQ(ramp, (std::vector<double>{10, 12.5, 15, 17.5, 20}));
}

TEST(AverageForceCurve, OnlyTheStrokesOfTheRunCountAndNoCurveGivesNone) {
  const workouts::Workout workout = triangles();
  const auto first = workouts::averageForceCurveOf(workout, 0, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->strokes, 1u);
  // The 3-point triangle alone, at point 24 of 49: 600 * 24/49 pounds-force.
  EXPECT_NEAR(first->newtons[24], 600.0 * 24 / 49 * csafe::kNewtonsPerPoundForce, 1e-9);
  EXPECT_FALSE(workouts::averageForceCurveOf(workout, 3, 4)) << "a single point is no curve";
  EXPECT_FALSE(workouts::averageForceCurveOf(workout, 1, 2));
  EXPECT_FALSE(workouts::averageForceCurveOf(workouts::Workout()));
}

TEST(WorkoutDetail, CarriesTheAverageCurveOnlyWhereAStrokeHasOne) {
  Json::Value detail;
  ASSERT_TRUE(Json::Reader().parse(workouts::workoutDetailJson(triangles()), detail));
  const Json::Value& average = detail["averageForceCurve"];
  EXPECT_EQ(average["strokes"].asInt(), 2);
  ASSERT_EQ(average["forces"].size(), kAverageCurvePoints);
  EXPECT_EQ(average["forces"][0].asDouble(), 0);
  // Point 24 of 49: 450 * 24/49 pounds-force = 980.4 N, in whole newtons.
  EXPECT_EQ(average["forces"][24].asInt(), 980);
  EXPECT_EQ(detail["strokes"].asInt(), 4);

  workouts::Workout without = triangles();
  for (workouts::WorkoutStroke& s : without.strokes) s.forceCurve.clear();
  ASSERT_TRUE(Json::Reader().parse(workouts::workoutDetailJson(without), detail));
  EXPECT_FALSE(detail.isMember("averageForceCurve"));
  EXPECT_EQ(detail["strokes"].asInt(), 4);
}

}  // namespace
}  // namespace kelvane::test
