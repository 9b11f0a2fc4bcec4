// The workout log's settings: on unless workoutLog says off, a value that is neither refused
// with the setting's name, the folder under XDG_DATA_HOME (else HOME), and the bound.
#include <gtest/gtest.h>

#include "app/workout_logging.h"
#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

TEST(WorkoutLogSettings, OnUnlessTurnedOffAndAnythingElseNamesTheSetting) {
  const struct {
    std::optional<std::string> stored;
    std::optional<bool> on;  // nullopt: refused
  } cases[] = {
      {std::nullopt, true}, {"on", true},     {" ON\n", true}, {"1", true},
      {"yes", true},        {"", true},       {"off", false},  {"Off", false},
      {"0", false},         {"false", false}, {"no", false},   {"maybe", std::nullopt},
  };
  for (const auto& c : cases) {
    MemorySettingsStore store;
    if (c.stored) store.texts["workoutLog"] = *c.stored;
    if (c.on) {
      EXPECT_EQ(workoutLogIsOn(store), *c.on) << c.stored.value_or("(missing)");
    } else {
      try {
        workoutLogIsOn(store);
        ADD_FAILURE() << "accepted " << *c.stored;
      } catch (const std::runtime_error& refused) {
        EXPECT_NE(std::string(refused.what()).find("workoutLog"), std::string::npos)
            << refused.what();
      }
    }
  }
}

TEST(WorkoutLogSettings, TheFolderFollowsTheDataHomeAndTheBoundItsSettings) {
  {
    ScopedEnvironment data("XDG_DATA_HOME", std::string("/srv/rower/data"));
    EXPECT_EQ(workoutFolderPath(), "/srv/rower/data/Morwen/Kelvane/workouts");
  }
  {
    ScopedEnvironment relative("XDG_DATA_HOME", std::string("relative/data"));
    ScopedEnvironment home("HOME", std::string("/home/rower"));
    EXPECT_EQ(workoutFolderPath(), "/home/rower/.local/share/Morwen/Kelvane/workouts");
  }
  MemorySettingsStore store;
  EXPECT_EQ(readWorkoutLogSettings(store).maxWorkouts, 1000u);
  EXPECT_EQ(readWorkoutLogSettings(store).maxBytes, 524288000u);
  store.numbers["workoutLogMaxWorkouts"] = 20;
  store.numbers["workoutLogMaxBytes"] = 4096;
  EXPECT_EQ(readWorkoutLogSettings(store).maxWorkouts, 20u);
  EXPECT_EQ(readWorkoutLogSettings(store).maxBytes, 4096u);
}

}  // namespace
}  // namespace kelvane::test
