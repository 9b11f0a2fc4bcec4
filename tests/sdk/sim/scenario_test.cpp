#include "sdk/sim/scenario.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::test {
namespace {

using kelvane::sim::FaultPlan;
using kelvane::sim::parseScenario;
using kelvane::sim::Scenario;
using kelvane::sim::WorkoutKind;

Scenario parsed(const std::string& scenarioSpec) {
  Scenario s;
  std::string error;
  EXPECT_TRUE(parseScenario(scenarioSpec, &s, &error)) << scenarioSpec << ": " << error;
  return s;
}

TEST(Scenario, EmptySpecGivesOnePm5RowingJustRowAt24And205) {
  for (const char* scenarioSpec : {"", "  ", ","}) {
    const Scenario s = parsed(scenarioSpec);
    EXPECT_EQ(s.units, 1);
    EXPECT_EQ(s.modelOf(0), 5);
    EXPECT_EQ(s.workout.kind, WorkoutKind::JustRow);
    EXPECT_DOUBLE_EQ(s.strokesPerMinute, 24);
    EXPECT_DOUBLE_EQ(s.paceSecondsPer500m, 125);
    EXPECT_EQ(s.dragFactor, 120);
    EXPECT_EQ(s.gapMs, 0);
    EXPECT_EQ(s.delayMs, 0);
    EXPECT_FALSE(s.standardValues);
    EXPECT_FALSE(s.faults.unplugAtSeconds);
    EXPECT_FALSE(s.faults.failCommand);
    EXPECT_EQ(s.faults.garbleFraction, 0);
  }
}

TEST(Scenario, ReadsEveryKey) {
  const Scenario s = parsed(
      "units=3, model=PM5/pm3/PM4, workout=2000m, rate=28.5, pace=1:55.5, drag=130, start=2.5,"
      "rest=12, seed=77, gap=50, delay=3, standard=on, unplug=10, replug=20, fail=0x6b:-10250,"
      "failat=4, failcount=0, garble=0.25, faultunit=2");
  EXPECT_EQ(s.units, 3);
  EXPECT_EQ(s.modelOf(0), 5);
  EXPECT_EQ(s.modelOf(1), 3);
  EXPECT_EQ(s.modelOf(2), 4);
  EXPECT_EQ(s.workout.kind, WorkoutKind::FixedDistance);
  EXPECT_DOUBLE_EQ(s.workout.metres, 2000);
  EXPECT_DOUBLE_EQ(s.strokesPerMinute, 28.5);
  EXPECT_DOUBLE_EQ(s.paceSecondsPer500m, 115.5);
  EXPECT_EQ(s.dragFactor, 130);
  EXPECT_DOUBLE_EQ(s.startSeconds, 2.5);
  EXPECT_DOUBLE_EQ(s.restSeconds, 12);
  EXPECT_EQ(s.seed, 77u);
  EXPECT_EQ(s.gapMs, 50);
  EXPECT_EQ(s.delayMs, 3);
  EXPECT_TRUE(s.standardValues);
  EXPECT_DOUBLE_EQ(*s.faults.unplugAtSeconds, 10);
  EXPECT_DOUBLE_EQ(*s.faults.replugAtSeconds, 20);
  EXPECT_EQ(*s.faults.failCommand, 0x6B);
  EXPECT_EQ(s.faults.failCode, -10250);
  EXPECT_DOUBLE_EQ(s.faults.failAtSeconds, 4);
  EXPECT_EQ(s.faults.failCount, 0u);
  EXPECT_DOUBLE_EQ(s.faults.garbleFraction, 0.25);
  EXPECT_EQ(s.faults.unit, 2);
}

TEST(Scenario, ReadsTheFourWorkoutForms) {
  struct Case {
    const char* value;
    WorkoutKind kind;
    double metres;
    double seconds;
  };
  const Case cases[] = {
      {"justrow", WorkoutKind::JustRow, 0, 0},    {"100m", WorkoutKind::FixedDistance, 100, 0},
      {"30:00", WorkoutKind::FixedTime, 0, 1800}, {"0:30", WorkoutKind::FixedTime, 0, 30},
      {"30s", WorkoutKind::FixedTime, 0, 30},
  };
  for (const auto& c : cases) {
    const Scenario s = parsed(std::string("workout=") + c.value);
    EXPECT_EQ(s.workout.kind, c.kind) << c.value;
    EXPECT_DOUBLE_EQ(s.workout.metres, c.metres) << c.value;
    EXPECT_DOUBLE_EQ(s.workout.seconds, c.seconds) << c.value;
  }
}

TEST(Scenario, RateAndPaceTakeOneValueForEveryUnitOrOnePerUnit) {
  const Scenario one = parsed("units=3,rate=30,pace=1:50");
  const Scenario each = parsed("units=3,rate=20/24.5/28,pace=1:55/2:05/2:15.5");
  for (int unit = 0; unit < 3; ++unit) {
    EXPECT_DOUBLE_EQ(one.rateOf(unit), 30);
    EXPECT_DOUBLE_EQ(one.paceOf(unit), 110);
  }
  EXPECT_DOUBLE_EQ(each.rateOf(0), 20);
  EXPECT_DOUBLE_EQ(each.rateOf(1), 24.5);
  EXPECT_DOUBLE_EQ(each.rateOf(2), 28);
  EXPECT_DOUBLE_EQ(each.paceOf(0), 115);
  EXPECT_DOUBLE_EQ(each.paceOf(1), 125);
  EXPECT_DOUBLE_EQ(each.paceOf(2), 135.5);
  EXPECT_DOUBLE_EQ(parsed("units=2,pace=1:55/2:05").paceOf(1), 125);
  EXPECT_TRUE(parsed("units=2,pace=2:00").unitPacesSecondsPer500m.empty());
}

TEST(Scenario, FaultUnitAllHitsEveryUnit) {
  EXPECT_EQ(parsed("units=2,faultunit=all").faults.unit, FaultPlan::kEveryUnit);
}

// A bad scenario names the key and its accepted values, so that the user can fix it.
TEST(Scenario, BadSpecNamesTheKeyAndTheAcceptedValues) {
  struct Case {
    const char* scenarioSpec;
    const char* mentions[2];
  };
  const Case cases[] = {
      {"units=0", {"units", "1 to 16"}},
      {"units=two", {"units", "1 to 16"}},
      {"model=PM6", {"model", "PM3, PM4 or PM5"}},
      {"units=2,model=PM5/PM3/PM4", {"model", "PM3, PM4 or PM5"}},
      {"workout=2000", {"workout", "justrow"}},
      {"workout=1:75", {"workout", "minutes:seconds"}},
      {"workout=0m", {"workout", "2000m"}},
      {"rate=9", {"rate", "10 to 50"}},
      {"rate=-20", {"rate", "10 to 50"}},
      {"pace=125", {"pace", "m:ss"}},
      {"pace=0:59", {"pace", "1:00 to 5:00"}},
      {"units=3,pace=1:55/2:05", {"pace", "2 values for 3 units"}},
      {"units=2,pace=1:55/0:30", {"pace", "1:00 to 5:00"}},
      {"units=2,pace=1:55/", {"pace", "1:55/2:05/2:15"}},
      {"units=2,rate=20/24/28", {"rate", "3 values for 2 units"}},
      {"units=2,rate=20/60", {"rate", "10 to 50"}},
      {"drag=300", {"drag", "50 to 250"}},
      {"start=1e3", {"start", "seconds"}},
      {"seed=x", {"seed", "whole number"}},
      {"gap=1001", {"gap", "0 to 1000"}},
      {"delay=-1", {"delay", "0 to 1000"}},
      {"standard=yes", {"standard", "on or off"}},
      {"replug=5", {"replug", "later than unplug"}},
      {"unplug=9,replug=5", {"replug", "later than unplug"}},
      {"pluginat=9,unplug=5", {"pluginat", "earlier than unplug"}},
      {"fail=BF", {"fail", "BF:-10250"}},
      {"fail=BF:10250", {"fail", "-1 to -30000"}},
      {"fail=BF:-10201", {"fail", "not -10201"}},
      {"fail=XYZ:-5", {"fail", "hex"}},
      {"failat=3", {"fail", "BF:-10250"}},
      {"garble=1.5", {"garble", "0 to 1"}},
      {"faultunit=1", {"faultunit", "0 to 0"}},
      {"colour=red", {"colour", "units, model, workout"}},
      {"rate", {"rate", "key=value"}},
      {"rate=20,rate=22", {"rate", "twice"}},
  };
  for (const auto& c : cases) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(parseScenario(c.scenarioSpec, &s, &error)) << c.scenarioSpec;
    for (const char* mention : c.mentions) {
      EXPECT_NE(error.find(mention), std::string::npos)
          << c.scenarioSpec << " gave \"" << error << "\", lacking \"" << mention << "\"";
    }
  }
}

TEST(Scenario, HelpListsEveryKey) {
  const std::string help = kelvane::sim::scenarioHelp();
  for (const char* key :
       {"units",    "model", "workout", "rate",      "pace",     "drag",     "start",
        "rest",     "seed",  "gap",     "delay",     "standard", "unplug",   "replug",
        "pluginat", "fail",  "failat",  "failcount", "garble",   "faultunit"}) {
    EXPECT_NE(help.find(std::string("  ") + key + " "), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace kelvane::test
