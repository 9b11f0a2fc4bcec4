// Replaying a recording gives the same workout file as the session that was recorded: the
// same strokes, values, force curves, times, summary and end, byte for byte. Both run on a
// moved clock from the same instant.
#include <gtest/gtest.h>

#include "app/record_replay.h"
#include "sdk/record/recording_backend.h"
#include "sdk/record/recording_reader.h"
#include "sdk/record/replay_backend.h"
#include "tests/support/workout_test_support.h"
#include "workouts/workout_folder.h"

namespace kelvane::test {
namespace {

std::vector<std::string> workoutTexts(const std::string& folder) {
  std::vector<std::string> texts;
  for (const auto& file : workouts::WorkoutFolder(folder).files())
    texts.push_back(readFile(file.path));
  return texts;
}

TEST(WorkoutReplay, ReplayingARecordingKeepsTheSameWorkoutFile) {
  TempFolder recorded, replayed, files;
  const std::string recording = files.path() + "/session.rec";
  {
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::parseScenario("workout=100m,start=1,rest=600,seed=5", &scenario, &error));
    ManualClock clock(testStart());
    ScopedClock installedClock(&clock);
    sim::SimulatedErgometer ergometer(scenario);
    record::RecordingHeader header =
        simulatorRecordingHeader(scenario, "workout=100m,start=1,rest=600,seed=5");
    header.program = "Kelvane 0.5";
    auto recorder = record::startRecording(ergometer, recording, header, &error);
    ASSERT_TRUE(recorder) << error;
    ScopedSdkBackend installed(recorder.get());
    rowBackendIntoLog(clock, 45, recorded.path());
  }
  {
    record::Recording parsed;
    std::string error;
    ASSERT_TRUE(record::parseRecording(readFile(recording), &parsed, &error)) << error;
    ManualClock clock(testStart());
    ScopedClock installedClock(&clock);
    record::ReplayBackend replay(std::move(parsed), {}, [](const std::string&) {});
    replay.setSleeper([&clock](std::chrono::microseconds wait) {
      clock.advance(boost::posix_time::microseconds(wait.count()));
    });
    ScopedSdkBackend installed(&replay);
    rowBackendIntoLog(clock, 45, replayed.path());
  }
  const auto original = workoutTexts(recorded.path());
  ASSERT_EQ(original.size(), 1u);
  EXPECT_NE(original[0].find("end "), std::string::npos) << "the workout was rowed to its end";
  EXPECT_EQ(workoutTexts(replayed.path()), original);
}

}  // namespace
}  // namespace kelvane::test
