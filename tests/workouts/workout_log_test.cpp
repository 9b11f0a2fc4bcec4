// The workout log: what a crash leaves, the bound, a folder that refuses writes, a monitor
// that goes away mid-workout, and the reader's handling of damaged files. Rowed on the
// simulated ergometer on a moved clock (tests/support/workout_test_support.h).
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "tests/support/workout_test_support.h"
#include "workouts/private_file.h"
#include "workouts/workout_file_format.h"
#include "workouts/workout_folder.h"
#include "workouts/workout_listing.h"

namespace kelvane::test {
namespace {

using workouts::parseWorkout;
using workouts::WorkoutFolder;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(WorkoutLog, AWorkoutCutOffMidStrokeReadsAsUnfinishedUpToItsLastWholeLine) {
  TempFolder folder;
  // The log is gone without ending the workout, as after SIGKILL.
  rowIntoLog("workout=justrow,start=1", 30, folder.path());
  WorkoutFolder index(folder.path());
  const auto files = index.files();
  ASSERT_EQ(files.size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(files[0].path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the user's own";

  std::string error;
  const auto whole = index.read(files[0].id, &error);
  ASSERT_TRUE(whole) << error;
  EXPECT_FALSE(whole->finished);
  EXPECT_GT(whole->strokes.size(), 5u);
  EXPECT_EQ(whole->model, "PM5");
  EXPECT_EQ(whole->serial, "430123456");

  // A write cut off in the middle of a stroke line: the half line is left out.
  std::string text = readFile(files[0].path);
  const std::string torn = text + workouts::strokeLine(whole->strokes.back()).substr(0, 20);
  std::size_t skipped = 99;
  const auto read = parseWorkout(torn, &error, &skipped);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->strokes.size(), whole->strokes.size());
  EXPECT_EQ(skipped, 0u);
  EXPECT_FALSE(read->finished);
}

TEST(WorkoutLog, AFinishedWorkoutKeepsItsSummaryWithTheHash) {
  TempFolder folder;
  const std::string log = rowIntoLog("workout=100m,start=1,rest=600", 60, folder.path());
  WorkoutFolder index(folder.path());
  std::string error;
  const auto workout = index.read(index.files().at(0).id, &error);
  ASSERT_TRUE(workout) << error;
  EXPECT_TRUE(workout->finished);
  EXPECT_NE(workout->summary.find("\"endDistance\":100"), std::string::npos) << workout->summary;
  EXPECT_NE(workout->summary.find("\"hash\":\""), std::string::npos);
  EXPECT_NE(log.find("ended, finished"), std::string::npos) << log;
}

TEST(WorkoutLog, PastTheBoundTheOldestGoButNeverTheCurrentOne) {
  TempFolder folder;
  workouts::WorkoutLogSettings bound;
  bound.maxWorkouts = 2;
  // About 40 s a workout: five of them, the last one still being rowed at the end.
  const std::string log =
      rowIntoLog("workout=100m,start=1,rest=5,pace=1:40", 205, folder.path(), bound);
  WorkoutFolder index(folder.path());
  const auto files = index.files();
  ASSERT_EQ(files.size(), 2u) << log;
  EXPECT_GE(occurrences(log, "removed the oldest workout"), 2u) << log;
  EXPECT_GE(occurrences(log, " begun on Monitor 1 (device 0)"), 4u) << log;
  // The two kept are the newest: the last one begun is among them.
  const std::string lastBegun =
      log.substr(log.rfind("workout ", log.rfind(" begun on")) + 8, files[1].id.size());
  EXPECT_EQ(files[1].id, lastBegun);

  // A byte bound smaller than any workout: only the one being rowed stays, and grows.
  TempFolder tiny;
  workouts::WorkoutLogSettings oneByte;
  oneByte.maxBytes = 1;
  rowIntoLog("workout=100m,start=1,rest=5,pace=1:40", 100, tiny.path(), oneByte);
  const auto kept = WorkoutFolder(tiny.path()).files();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_GT(kept[0].bytes, 1000u);
}

// A few kept workouts, for the bound tests below.
std::vector<std::string> keptWorkouts(const std::string& folder) {
  rowIntoLog("workout=100m,start=1,rest=5,pace=1:40", 205, folder);
  std::vector<std::string> ids;
  for (const auto& file : WorkoutFolder(folder).files()) ids.push_back(file.id);
  return ids;
}

// A stray 600 MB file of a workout's name (sparse: no disk used) once counted toward the
// byte bound, and the next start removed every real workout for it.
TEST(WorkoutLog, OnlyWorkoutFilesCountTowardTheBoundAndOnlyTheyAreRemoved) {
  TempFolder folder;
  const std::vector<std::string> ids = keptWorkouts(folder.path());
  ASSERT_GE(ids.size(), 4u);
  const std::string stray = folder.path() + "/19990101-000000-0.workout";
  { std::ofstream(stray) << "not a workout"; }
  std::filesystem::resize_file(stray, 600ull * 1024 * 1024);
  const std::string unreadable = folder.path() + "/19990102-000000-0.workout";
  { std::ofstream(unreadable) << "kelvane-workout 1\ngarbage\n"; }

  workouts::WorkoutLogSettings settings;
  settings.folder = folder.path();
  settings.maxBytes = 100ull * 1024 * 1024;
  std::ostringstream log;
  workouts::WorkoutLog(settings, log).start(log);
  EXPECT_EQ(occurrences(log.str(), "removed"), 0u) << log.str();
  EXPECT_EQ(WorkoutFolder(folder.path()).files().size(), ids.size() + 2);
  EXPECT_EQ(WorkoutFolder(folder.path()).briefs().size(), ids.size());
}

// A second Kelvane sharing the folder removed the first one's workout while it was written.
TEST(WorkoutLog, TheBoundNeverRemovesAWorkoutAnotherWriterHoldsOpen) {
  TempFolder folder;
  const std::vector<std::string> ids = keptWorkouts(folder.path());
  ASSERT_GE(ids.size(), 4u);
  // The oldest, still open for writing: as another process's workout log holds it.
  WorkoutFolder index(folder.path());
  const std::string text = readFile(index.pathOf(ids[0]));
  std::filesystem::remove(index.pathOf(ids[0]));
  std::string error;
  auto held = workouts::createPrivateFile(index.pathOf(ids[0]), &error);
  ASSERT_TRUE(held) << error;
  ASSERT_TRUE(held->append(text, &error));
  ASSERT_EQ(index.briefs().size(), ids.size()) << "listed, so counted";

  workouts::WorkoutLogSettings settings;
  settings.folder = folder.path();
  settings.maxWorkouts = 2;
  std::ostringstream log;
  workouts::WorkoutLog(settings, log).start(log);
  std::vector<std::string> left;
  for (const auto& file : index.files()) left.push_back(file.id);
  // The held one counts (it is listed) but stays: the newest is the only other one kept.
  EXPECT_EQ(left, (std::vector<std::string>{ids[0], ids.back()})) << log.str();
  held.reset();
  settings.maxWorkouts = 1;
  workouts::WorkoutLog(settings, log).start(log);
  ASSERT_EQ(index.files().size(), 1u) << "once closed it may go: " << log.str();
  EXPECT_EQ(index.files()[0].id, ids.back());
}

TEST(WorkoutLog, AFolderThatCannotBeWrittenIsLoggedOnceAndNothingElseChanges) {
  TempFolder parent;
  const std::string blocker = parent.path() + "/not-a-folder";
  writeFile(blocker, "a file where the folder should be");
  const std::string log = rowIntoLog("workout=100m,start=1,rest=5", 120, blocker + "/workouts");
  EXPECT_EQ(occurrences(log, "logged once; serving goes on"), 1u) << log;
  EXPECT_EQ(occurrences(log, "begun on Monitor"), 0u) << log;
}

// The strokes a page of the monitor counts: every StrokeDataUpdate but the end-of-workout
// one (no force points, after the monitor reported the end), as the JavaScript client does.
class PageStrokes : public MonitorMessageObserver {
 public:
  void onMonitorMessage(MonitorMessage message) override {
    Json::Value envelope;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(message.text, envelope));
    const Json::Value& data = envelope["data"];
    if (message.messageType == "TrainingDataUpdate") {
      ended = data["workoutState"].asInt() == 10 || data["workoutState"].asInt() == 12;
    } else if (message.messageType == "StrokeDataUpdate") {
      if (ended && data["forceCurveCount"].asInt() == 0) {
        ++endStrokes;
      } else {
        strokes.push_back(data);
      }
    }
  }
  void onMonitorCount(int) override {}

  std::vector<Json::Value> strokes;
  int endStrokes = 0;
  bool ended = false;
};

TEST(WorkoutLog, AnUnpluggedPieceKeepsTheStrokesThePageSawWithTheGapAsAPause) {
  TempFolder folder;
  PageStrokes page;
  const std::string log = rowIntoLog("workout=300m,start=1,rest=600,unplug=30,replug=42", 150,
                                     folder.path(), {}, &page);
  const auto files = WorkoutFolder(folder.path()).files();
  ASSERT_EQ(files.size(), 1u) << log;
  std::string error;
  const auto workout = WorkoutFolder(folder.path()).read(files[0].id, &error);
  ASSERT_TRUE(workout) << error;
  EXPECT_TRUE(workout->finished) << log;
  EXPECT_EQ(page.endStrokes, 1) << "the piece was rowed to its end";

  // Stroke for stroke what the page saw: no end stroke, none invented across the gap.
  ASSERT_EQ(workout->strokes.size(), page.strokes.size());
  for (std::size_t i = 0; i < page.strokes.size(); ++i) {
    EXPECT_NEAR(workout->strokes[i].workDistance, page.strokes[i]["workDistance"].asDouble(), 0.05)
        << "stroke " << i;
    EXPECT_EQ(workout->strokes[i].power, page.strokes[i]["power"].asUInt()) << "stroke " << i;
  }
  EXPECT_NEAR(workout->distance(), 300, 0.05) << "the total is the monitor's end distance";

  // The gap is one pause; the stroke after it has no timing, none anywhere is a gap's length.
  ASSERT_EQ(workout->pauses.size(), 1u) << readFile(files[0].path);
  const auto& pause = workout->pauses[0];
  ASSERT_GT(pause.firstStroke, 0u);
  ASSERT_LT(pause.firstStroke, workout->strokes.size());
  EXPECT_GE(pause.toMs - pause.fromMs, 8000) << "unplugged for 12 s";
  EXPECT_FALSE(workout->strokes[pause.firstStroke].driveMs);
  EXPECT_FALSE(workout->strokes[pause.firstStroke].recoveryMs);
  for (const auto& stroke : workout->strokes) {
    EXPECT_LT(stroke.driveMs.value_or(0), 3000u);
  }
  for (std::size_t i = 1; i < workout->strokes.size(); ++i) {
    EXPECT_GE(workout->strokes[i].elapsedSeconds() + 1, workout->strokes[i - 1].elapsedSeconds())
        << "one workout's strokes only, stroke " << i;
  }
}

// Files an older writer made keep the end-of-workout stroke: the reader leaves it out and
// takes the end values from the summary, so old workouts list and export as rowed.
TEST(WorkoutFileFormat, AnOlderFilesEndStrokeIsLeftOutAndItsEndValuesKept) {
  const TimePoint start(boost::gregorian::date(2026, 6, 1), boost::posix_time::hours(7));
  std::string text = workouts::headerLines(0, "PM5", "1", start, 1);
  workouts::WorkoutStroke stroke;
  stroke.strokeRate = 24;
  stroke.forceCurve = {1, 2, 3};
  for (int i = 1; i <= 3; ++i) {
    stroke.atMs = i * 2500;
    stroke.workTime = i * 2.5;
    stroke.workDistance = i * 9.5;
    text += workouts::strokeLine(stroke);
  }
  text += workouts::summaryLine(7600, "{\"workoutState\":10}");
  workouts::WorkoutStroke end = stroke;  // the monitor's end values, no force points
  end.atMs = 9000;
  end.workTime = 0;
  end.workDistance = 30;
  end.time = 8;
  end.forceCurve.clear();
  text += workouts::strokeLine(end);
  text +=
      workouts::summaryLine(9100, "{\"workoutState\":12,\"endDistance\":30,\"endDuration\":8150}");
  text += workouts::endLine(9100, true, "finished");
  std::string error;
  const auto workout = parseWorkout(text, &error);
  ASSERT_TRUE(workout) << error;
  EXPECT_EQ(workout->strokes.size(), 3u);
  EXPECT_DOUBLE_EQ(workout->distance(), 30);
  EXPECT_DOUBLE_EQ(workout->durationSeconds(), 8.15);
}

// The end stroke's shape is judged on the values as a stroke line states them: a work time
// too small to be written (0.001 s) is the 0.00 its line says, a distance too large for its
// digits the 0.0 written for it, so a file and the file written back from what was read keep
// the same strokes (cases the workout log's fuzzer found).
TEST(WorkoutFileFormat, TheEndStrokesShapeIsJudgedAtTheLinesPrecision) {
  const TimePoint start(boost::gregorian::date(2026, 6, 1), boost::posix_time::hours(7));
  std::string text = workouts::headerLines(0, "PM5", "1", start, 1);
  workouts::WorkoutStroke rowed;
  rowed.atMs = 2500;
  rowed.workTime = 21.27;
  rowed.workDistance = 85.1;
  rowed.forceCurve = {3, 6, 11};
  text += workouts::strokeLine(rowed);
  text += "s 270470 .001 8.0 25 100 124.50 181 31 120 5 - 2819 961 f -\n";
  // A work distance too large for its digits is written as 0.0, and judged so.
  text += "s 272000 3.00 22222222222222923.11 25 100 124.50 181 31 120 5 - 2819 961 f -\n";
  std::string error;
  const auto workout = parseWorkout(text, &error);
  ASSERT_TRUE(workout) << error;
  std::string again = workouts::headerLines(0, "PM5", "1", start, 1);
  for (const auto& stroke : workout->strokes) again += workouts::strokeLine(stroke);
  const auto reread = parseWorkout(again, &error);
  ASSERT_TRUE(reread) << error;
  EXPECT_EQ(workout->strokes.size(), 1u) << "both are the end stroke's shape as written";
  EXPECT_EQ(reread->strokes.size(), workout->strokes.size());
}

TEST(WorkoutFileFormat, DamagedFilesAreRefusedOrReadAsFarAsTheyGo) {
  const std::string header = workouts::headerLines(
      0, "PM5", "1", TimePoint(boost::gregorian::date(2026, 6, 1), boost::posix_time::hours(7)), 1);
  workouts::WorkoutStroke stroke;
  stroke.atMs = 2000;
  stroke.workTime = 2;
  stroke.workDistance = 8.5;
  stroke.power = 150;
  stroke.forceCurve = {1, 2, 3};
  const std::string line = workouts::strokeLine(stroke);
  struct Case {
    const char* name;
    std::string text;
    bool readable;
    std::size_t strokes;
    const char* error;
  } cases[] = {
      {"empty", "", false, 0, "empty workout file"},
      {"another file", "hello\n", false, 0, "not a workout file"},
      {"newer version", "kelvane-workout 2\n", false, 0, "is newer than this program reads"},
      {"cut before the start", header.substr(0, header.size() - 5), false, 0,
       "cut off before its start"},
      {"header only", header, true, 0, ""},
      {"a garbled stroke is skipped", header + line + "s 1 x\n" + line, true, 2, ""},
      {"a curve past its capacity is skipped",
       header + "s 1 1.00 1.0 0 0 0 0 0 0 0 - - - f " + std::string(600 * 2 - 1, ',') + "\n" + line,
       true, 1, ""},
      {"a record of a later writer is skipped", header + "z something new\n" + line, true, 1, ""},
      {"nothing after the end line",
       header + line + workouts::endLine(3000, true, "finished") + line, true, 1, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto workout = parseWorkout(c.text, &error);
    EXPECT_EQ(workout.has_value(), c.readable) << c.name;
    if (workout) {
      EXPECT_EQ(workout->strokes.size(), c.strokes) << c.name;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }
  // What is written is read back as it was.
  const auto back = parseWorkout(header + line, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(workouts::strokeLine(back->strokes.at(0)), line);
  // A real that cannot be written as digits (not finite, or too large) is written as zero with
  // its decimals, so its line too reads back and is written again the same.
  for (double unwritable : {1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
    workouts::WorkoutStroke odd = stroke;
    odd.paceSeconds = unwritable;
    const std::string oddLine = workouts::strokeLine(odd);
    const auto oddBack = parseWorkout(header + oddLine, nullptr);
    ASSERT_TRUE(oddBack) << unwritable;
    EXPECT_EQ(workouts::strokeLine(oddBack->strokes.at(0)), oddLine) << unwritable;
  }
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

// A stroke's heart rate, drive measures and peak go through the file and back; a "d" line
// belongs only to the "s" line right before it; the listing carries the average heart rate.
TEST(WorkoutFileFormat, HeartRateAndDriveMeasuresRoundTripWithTheirOwnStroke) {
  const std::string header = workouts::headerLines(
      0, "PM5", "1", TimePoint(boost::gregorian::date(2026, 6, 1), boost::posix_time::hours(7)), 1);
  workouts::WorkoutStroke measured;
  measured.atMs = 2000;
  measured.workDistance = 10;
  measured.heartRate = 151;
  measured.drive = workouts::DriveMeasures{1.47, 820, 880.7, 482.6, 709.8};
  measured.peakPosition = 0.49;
  workouts::WorkoutStroke bare;
  bare.atMs = 4000;
  bare.workDistance = 20;

  std::string error;
  const auto workout =
      parseWorkout(header + workouts::strokeLine(measured) + workouts::strokeLine(bare), &error);
  ASSERT_TRUE(workout) << error;
  ASSERT_EQ(workout->strokes.size(), 2u);
  const workouts::WorkoutStroke& back = workout->strokes[0];
  EXPECT_EQ(back.heartRate, std::optional<std::uint16_t>(151));
  ASSERT_TRUE(back.drive);
  EXPECT_DOUBLE_EQ(back.drive->driveLength, 1.47);
  EXPECT_EQ(back.drive->driveTimeMs, 820);
  EXPECT_DOUBLE_EQ(back.drive->peakForce, 880.7);
  EXPECT_DOUBLE_EQ(back.drive->averageForce, 482.6);
  EXPECT_DOUBLE_EQ(back.drive->work, 709.8);
  EXPECT_EQ(back.peakPosition, std::optional<double>(0.49));
  EXPECT_FALSE(workout->strokes[1].heartRate);
  EXPECT_FALSE(workout->strokes[1].drive);
  EXPECT_EQ(workouts::strokeLine(bare).find("\nd "), std::string::npos) << "no d line for none";

  // A "d" line after a stroke that could not be read, or a garbled one, is skipped.
  const std::string dLine =
      workouts::strokeLine(measured).substr(workouts::strokeLine(measured).find("\nd ") + 1);
  struct Case {
    const char* name;
    std::string text;
    std::size_t skipped;
  } cases[] = {
      {"after a garbled stroke", header + "s 1 x\n" + dLine, 2},
      {"after an interval line", header + workouts::strokeLine(bare) + "i 5000 1\n" + dLine, 1},
      {"a peak past the drive", header + workouts::strokeLine(bare) + "d - - - - - 1.5\n", 1},
      {"half its measures", header + workouts::strokeLine(bare) + "d 1.40 800 - - - -\n", 1},
  };
  for (const Case& c : cases) {
    std::size_t skipped = 0;
    const auto read = parseWorkout(c.text, &error, &skipped);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(skipped, c.skipped) << c.name;
    for (const auto& s : read->strokes) EXPECT_FALSE(s.drive) << c.name;
  }
}

TEST(WorkoutListing, GivesTheAverageHeartRateWhereTheStrokesHaveOne) {
  TempFolder withStrap;
  rowIntoLog("workout=justrow,start=1", 40, withStrap.path());
  TempFolder withoutStrap;
  rowIntoLog("workout=justrow,start=1,strap=off", 40, withoutStrap.path());
  const std::string with = workouts::listingJson(WorkoutFolder(withStrap.path()).briefs());
  const std::string without = workouts::listingJson(WorkoutFolder(withoutStrap.path()).briefs());
  EXPECT_NE(with.find("\"averageHeartRate\":"), std::string::npos) << with;
  EXPECT_EQ(without.find("averageHeartRate"), std::string::npos) << without;
}

}  // namespace
}  // namespace kelvane::test
