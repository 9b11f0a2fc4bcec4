// The frames that program a workout, checked byte for byte against the public CSAFE
// definition for the standard set-up, and for every plan: each frame within the 64-element
// command and, framed by the USB backend, within the longest output report.
#include "sdk/workout_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sdk/csafe_arguments.h"
#include "sdk/csafe_protocol.h"
#include "sdk/usb/csafe_frame.h"

namespace kelvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

WorkoutProgram program(ProgramKind kind) {
  WorkoutProgram p;
  p.kind = kind;
  return p;
}

TEST(ProgrammingFrames, ASingleDistanceIsStandardCsafe) {
  WorkoutProgram p = program(ProgramKind::FixedDistance);
  p.distanceMetres = 2000;
  const auto frames = programmingFrames(p);
  ASSERT_EQ(frames.size(), 1u);
  // reset, set horizontal 2000 m, set program 0, go in use
  EXPECT_EQ(frames[0], (Bytes{0x81, 0x21, 0x03, 0xD0, 0x07, 0x24, 0x24, 0x02, 0x00, 0x00, 0x85}));
}

TEST(ProgrammingFrames, ASingleTimeIsSetWorkInHoursMinutesSeconds) {
  WorkoutProgram p = program(ProgramKind::FixedTime);
  p.durationMs = (1 * 3600 + 2 * 60 + 3) * 1000;
  EXPECT_EQ(programmingFrames(p)[0],
            (Bytes{0x81, 0x20, 0x03, 0x01, 0x02, 0x03, 0x24, 0x02, 0x00, 0x00, 0x85}));
}

TEST(ProgrammingFrames, SplitsUseTheConfigurationWrapperWithValuesMsbFirst) {
  WorkoutProgram p = program(ProgramKind::FixedDistance);
  p.distanceMetres = 2000;
  p.splitMetres = 500;
  const auto frames = programmingFrames(p);
  ASSERT_EQ(frames.size(), 1u);
  const Bytes inner{0x01, 0x01, 0x03,                          // workout type: fixed distance
                    0x03, 0x05, 0x80, 0x00, 0x00, 0x07, 0xD0,  // duration 2000 m
                    0x05, 0x05, 0x80, 0x00, 0x00, 0x01, 0xF4,  // split 500 m
                    0x14, 0x01, 0x01,                          // configure workout
                    0x13, 0x02, 0x01, 0x01};                   // screen: prepare to row
  Bytes expected{0x76, static_cast<std::uint8_t>(inner.size())};
  expected.insert(expected.end(), inner.begin(), inner.end());
  EXPECT_EQ(frames[0], expected);
}

bool holdsScreenState(const Bytes& frame) {
  // Inside the wrapper every command is long: walk code, count, data.
  for (std::size_t i = 2; i + 1 < frame.size(); i += 2 + frame[i + 1]) {
    if (frame[i] == csafe::kPmSetScreenState) return true;
  }
  return false;
}

TEST(ProgrammingFrames, EveryPlanFitsTheLongestReportWithTheScreenStateOnlyLast) {
  std::vector<WorkoutProgram> plans;
  for (std::uint32_t intervals : {1u, 2u, 7u, WorkoutLimits::kMaxIntervals}) {
    WorkoutProgram d = program(ProgramKind::DistanceIntervals);
    d.distanceMetres = 50000;  // the widest values, F0..F3 bytes to stuff among them
    d.intervals = intervals;
    d.restMs = 0xF3 * 1000;
    plans.push_back(d);
    WorkoutProgram t = d;
    t.kind = ProgramKind::TimeIntervals;
    t.durationMs = WorkoutLimits::kMaxDurationMs;
    plans.push_back(t);
  }
  WorkoutProgram justRow = program(ProgramKind::JustRow);
  justRow.splitMs = 60000;
  plans.push_back(justRow);
  for (const WorkoutProgram& p : plans) {
    ASSERT_FALSE(programLimitViolation(p)) << *programLimitViolation(p);
    const auto frames = programmingFrames(p);
    for (std::size_t f = 0; f < frames.size(); ++f) {
      const Bytes& frame = frames[f];
      EXPECT_LE(frame.size(), kMaxCommandElements);
      usb::FrameBytes framed;
      usb::OutputReport report;
      EXPECT_TRUE(usb::buildFrame(frame.data(), frame.size(), &framed));
      EXPECT_TRUE(usb::buildReport(framed, &report));
      EXPECT_EQ(framedLength(frame), framed.length);
      EXPECT_EQ(frame[0], csafe::kPmConfigWrapper);
      EXPECT_EQ(frame[1], frame.size() - 2);
      EXPECT_EQ(holdsScreenState(frame), f + 1 == frames.size()) << "frame " << f;
    }
    if (p.intervals == WorkoutLimits::kMaxIntervals) {
      EXPECT_GT(frames.size(), 2u);
    }
  }
}

TEST(ProgrammingLimits, ValuesOutsideTheMonitorsLimitsAreNamed) {
  struct Case {
    const char* name;
    WorkoutProgram program;
    const char* violation;  // nullptr: taken
  };
  auto with = [](ProgramKind kind, auto set) {
    WorkoutProgram p = program(kind);
    set(p);
    return p;
  };
  const Case cases[] = {
      {"least distance", with(ProgramKind::FixedDistance, [](auto& p) { p.distanceMetres = 100; }),
       nullptr},
      {"short distance", with(ProgramKind::FixedDistance, [](auto& p) { p.distanceMetres = 99; }),
       "distance must be 100 to 50000 m"},
      {"long distance", with(ProgramKind::FixedDistance, [](auto& p) { p.distanceMetres = 50001; }),
       "distance must be 100 to 50000 m"},
      {"short time", with(ProgramKind::FixedTime, [](auto& p) { p.durationMs = 19999; }),
       "duration must be 20000 to 35999000 ms"},
      {"no calories", with(ProgramKind::FixedCalories, [](auto& p) { p.calories = 0; }),
       "calories must be 1 to 9999 cal"},
      {"too many splits",
       with(ProgramKind::FixedDistance,
            [](auto& p) {
              p.distanceMetres = 10000;
              p.splitMetres = 300;
            }),
       "splitDistance must be 334 to 10000 m"},
      {"no intervals",
       with(ProgramKind::DistanceIntervals, [](auto& p) { p.distanceMetres = 500; }),
       "intervals must be 1 to 30"},
      {"long rest",
       with(ProgramKind::TimeIntervals,
            [](auto& p) {
              p.durationMs = 60000;
              p.intervals = 4;
              p.restMs = 596000;
            }),
       "rest must be 0 to 595000 ms"},
  };
  for (const Case& c : cases) {
    const auto violation = programLimitViolation(c.program);
    if (!c.violation) {
      EXPECT_FALSE(violation) << c.name;
    } else {
      EXPECT_EQ(violation.value_or("(taken)"), c.violation) << c.name;
    }
  }
}

TEST(ProgrammingNames, EveryKindHasItsWireName) {
  for (const char* name : {"justRow", "fixedDistance", "fixedTime", "fixedCalories",
                           "distanceIntervals", "timeIntervals"}) {
    const auto kind = programKindNamed(name);
    ASSERT_TRUE(kind) << name;
    EXPECT_STREQ(programKindName(*kind), name);
  }
  EXPECT_FALSE(programKindNamed("FixedDistance"));
}

}  // namespace
}  // namespace kelvane
