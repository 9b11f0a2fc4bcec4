// The times of a damaged workout file, bounded before any exporter writes them: the input the
// workout log's fuzzing found (a start in 7975, a stroke 1377777777777759 ms after it) once
// ended the program with Boost's bad_year from the TCX export.
#include "workouts/export_bounds.h"

#include <gtest/gtest.h>

#include "tests/support/workout_test_support.h"
#include "workouts/workout_export.h"
#include "workouts/workout_file_format.h"

namespace kelvane::test {
namespace {

using workouts::ExportFormat;
using workouts::ExportRefused;

TEST(ExportBounds, TheFarFutureInputTheFuzzerFoundIsRefusedByEveryFormat) {
  std::string error;
  const auto workout = workouts::parseWorkout(
      readFile(sourceDir() + "/fuzz/corpus/workout_log_fuzz/workout-far-future.workout"), &error);
  ASSERT_TRUE(workout) << error;
  for (const ExportFormat format : {ExportFormat::Fit, ExportFormat::Tcx, ExportFormat::Csv}) {
    try {
      workouts::exportWorkout(*workout, format);
      ADD_FAILURE() << workouts::extensionOf(format) << " exported";
    } catch (const ExportRefused& refused) {
      EXPECT_NE(std::string(refused.what()).find("outside the years 1970 to 9999"),
                std::string::npos)
          << refused.what();
    }
  }
}

TEST(ExportBounds, TimesUpToTheEndOf9999AreWrittenAndOneMillisecondLaterIsNot) {
  workouts::Workout workout;
  workout.start = TimePoint(boost::gregorian::date(9999, 12, 31), boost::posix_time::hours(23));
  workouts::WorkoutStroke stroke;
  stroke.atMs = 3600 * 1000 - 1;
  stroke.workDistance = 10;
  stroke.workTime = 3;
  workout.strokes.push_back(stroke);
  workout.endMs = stroke.atMs;
  EXPECT_NO_THROW(workouts::exportWorkout(workout, ExportFormat::Tcx));
  workout.endMs = stroke.atMs + 1;
  EXPECT_THROW(workouts::exportWorkout(workout, ExportFormat::Csv), ExportRefused);
  workout.endMs = stroke.atMs;
  workout.start = TimePoint(boost::gregorian::date(1969, 12, 31));
  EXPECT_THROW(workouts::exportWorkout(workout, ExportFormat::Fit), ExportRefused);
}

}  // namespace
}  // namespace kelvane::test
