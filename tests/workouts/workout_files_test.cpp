// The exported files read by real decoders, not our own: the FIT SDK's JavaScript decoder
// (tests/workouts/decoders, npm), Debian's gpsbabel, xmllint and Python's XML parser for
// TCX, Python's csv module for CSV. Each
// scenario of the simulated ergometer is rowed into the workout log on a moved clock, read
// back by our reader and exported; the decoders must find the workout's distance, time,
// strokes, power and rate.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "tests/support/workout_test_support.h"
#include "workouts/workout_export.h"
#include "workouts/workout_folder.h"

namespace kelvane::test {
namespace {

using workouts::ExportFormat;
using workouts::Workout;

Json::Value parsedJson(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

struct ScenarioCase {
  const char* name;
  const char* scenario;
  int seconds;  // of the rower's time
  bool finished;
  double distance;  // 0: not fixed
  double duration;  // 0: not fixed
  std::size_t pauses;
};

// The rower's time zone for the local times: central Europe (summer time in June), as a
// POSIX rule so that no zone database is needed.
class CentralEuropeanTime {
 public:
  CentralEuropeanTime() {
    const char* was = std::getenv("TZ");
    if (was) previous_ = was;
    hadOne_ = was != nullptr;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  ~CentralEuropeanTime() {
    if (hadOne_) {
      ::setenv("TZ", previous_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string previous_;
  bool hadOne_ = false;
};

class ExportedFiles : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(ExportedFiles, RealDecodersFindTheWorkout) {
  const ScenarioCase& c = GetParam();
  CentralEuropeanTime zone;
  TempFolder folder;
  rowIntoLog(c.scenario, c.seconds, folder.path());
  workouts::WorkoutFolder index(folder.path());
  const auto files = index.files();
  ASSERT_EQ(files.size(), 1u) << "one workout rowed";
  std::string error;
  const std::optional<Workout> workout = index.read(files[0].id, &error);
  ASSERT_TRUE(workout) << error;
  ASSERT_GT(workout->strokes.size(), 10u);
  EXPECT_EQ(workout->finished, c.finished);
  EXPECT_EQ(workout->pauses.size(), c.pauses);
  if (c.distance > 0) {
    EXPECT_NEAR(workout->distance(), c.distance, 0.05);
  }
  if (c.duration > 0) {
    EXPECT_NEAR(workout->durationSeconds(), c.duration, 0.05);
  }
  const std::size_t strokes = workout->strokes.size();
  double power = 0;
  double rate = 0;
  for (const auto& s : workout->strokes) power += s.power, rate += s.strokeRate;
  power /= static_cast<double>(strokes);
  rate /= static_cast<double>(strokes);

  const std::string fit = folder.path() + "/w.fit";
  const std::string tcx = folder.path() + "/w.tcx";
  const std::string csv = folder.path() + "/w.csv";
  writeFile(fit, workouts::exportWorkout(*workout, ExportFormat::Fit));
  writeFile(tcx, workouts::exportWorkout(*workout, ExportFormat::Tcx));
  writeFile(csv, workouts::exportWorkout(*workout, ExportFormat::Csv));

  // The FIT SDK.
  int status = 0;
  const Json::Value decoded = parsedJson(commandOutput(
      "node " + sourceDir() + "/tests/workouts/decoders/decode-fit.mjs " + fit, &status));
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(decoded["integrity"].asBool());
  EXPECT_EQ(decoded["errors"].size(), 0u) << decoded["errors"].toStyledString();
  ASSERT_EQ(decoded["sessions"].size(), 1u);
  const Json::Value& session = decoded["sessions"][0];
  EXPECT_EQ(session["sport"].asString(), "rowing");
  EXPECT_EQ(session["subSport"].asString(), "indoorRowing");
  EXPECT_NEAR(session["totalDistance"].asDouble(), workout->distance(), 0.01);
  EXPECT_NEAR(session["totalTimerTime"].asDouble(), workout->durationSeconds(), 0.01);
  EXPECT_EQ(session["totalCycles"].asUInt(), strokes);
  EXPECT_NEAR(session["avgPower"].asDouble(), power, 0.5);
  EXPECT_NEAR(session["avgCadence"].asDouble(), rate, 0.5);
  EXPECT_EQ(decoded["records"].asUInt(), strokes);
  EXPECT_EQ(decoded["lastRecord"]["power"].asUInt(), workout->strokes.back().power);
  EXPECT_EQ(decoded["lastRecord"]["cadence"].asUInt(), workout->strokes.back().strokeRate);
  double lapMetres = 0;
  for (const auto& lap : decoded["laps"]) lapMetres += lap["totalDistance"].asDouble();
  EXPECT_NEAR(lapMetres, workout->distance(), 0.05);
  EXPECT_EQ(decoded["activities"].asUInt(), 1u);
  // Who made the file and on what: the program and the monitor.
  ASSERT_EQ(decoded["fileCreators"].size(), 1u);
  EXPECT_EQ(decoded["fileCreators"][0]["softwareVersion"].asUInt(), 50u);
  ASSERT_EQ(decoded["deviceInfos"].size(), 2u);
  EXPECT_EQ(decoded["deviceInfos"][0]["productName"].asString(), "Kelvane");
  EXPECT_EQ(decoded["deviceInfos"][1]["productName"].asString(), "PM5");
  EXPECT_EQ(decoded["deviceInfos"][1]["serialNumber"].asUInt(), 430123456u);
  // The local time is two hours ahead in June.
  EXPECT_EQ(decoded["activity"]["localTimestamp"].asUInt64() -
                decoded["activity"]["timestamp"].asUInt64(),
            7200u)
      << decoded["activity"].toStyledString();
  // The timer: started, stopped and started again around each gap, stopped at the end.
  ASSERT_EQ(decoded["timerEvents"].size(), 2 + 2 * c.pauses);
  EXPECT_EQ(decoded["timerEvents"][0].asString(), "start");
  EXPECT_EQ(decoded["timerEvents"][decoded["timerEvents"].size() - 1].asString(), "stopAll");
  for (const auto& pause : workout->pauses) {
    EXPECT_TRUE(decoded["strokeDistances"][static_cast<int>(pause.firstStroke)].isNull())
        << "the distance since the stroke before a gap is not the stroke's";
  }
  // The developer fields by the names rowing sites read.
  std::vector<std::string> names;
  for (const auto& name : decoded["developerFields"]) names.push_back(name.asString());
  EXPECT_EQ(names, (std::vector<std::string>{"DragFactor", "StrokeDistance", "DriveTime",
                                             "StrokeRecoveryTime", "DriveLength", "PeakDriveForceN",
                                             "AverageDriveForceN", "WorkPerStroke"}));
  // The simulated rower wears a strap: every stroke has a heart rate, in the records and in
  // the session's average and maximum.
  double heart = 0;
  std::uint16_t maxHeart = 0;
  for (const auto& s : workout->strokes) {
    ASSERT_TRUE(s.heartRate);
    ASSERT_TRUE(s.drive);
    heart += *s.heartRate;
    maxHeart = std::max(maxHeart, *s.heartRate);
  }
  heart /= static_cast<double>(strokes);
  EXPECT_EQ(decoded["lastRecord"]["heartRate"].asUInt(), *workout->strokes.back().heartRate);
  EXPECT_NEAR(session["avgHeartRate"].asDouble(), heart, 0.5);
  EXPECT_EQ(session["maxHeartRate"].asUInt(), maxHeart);

  // gpsbabel: every record (rowing has no position, hence allpoints), with time and power.
  const std::string fitPoints = commandOutput(
      "gpsbabel -t -i garmin_fit,allpoints=1 -f " + fit + " -o unicsv,utc=0 -F - 2>&1", &status);
  ASSERT_EQ(status, 0) << fitPoints;
  const std::size_t fitLines =
      static_cast<std::size_t>(std::count(fitPoints.begin(), fitPoints.end(), '\n'));
  EXPECT_EQ(fitLines, strokes + 1) << fitPoints.substr(0, 300);
  const std::string lastLine = fitPoints.substr(fitPoints.rfind('\n', fitPoints.size() - 2) + 1);
  EXPECT_NE(lastLine.find("," + std::to_string(workout->strokes.back().power) + ".0,"),
            std::string::npos)
      << lastLine;
  // gpsbabel reads the TCX without an error (it keeps only points with a position, which an
  // indoor workout has none of); Python's parser reads its values.
  const std::string tcxRead =
      commandOutput("gpsbabel -t -i gtrnctr -f " + tcx + " -o unicsv -F - 2>&1", &status);
  EXPECT_EQ(status, 0) << tcxRead;
  const Json::Value tcxValues = parsedJson(commandOutput(
      "python3 " + sourceDir() + "/tests/workouts/decoders/read_tcx.py " + tcx, &status));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(tcxValues["points"].asUInt(), strokes);
  EXPECT_EQ(tcxValues["tracks"].asUInt(), 1 + c.pauses) << "a gap begins a track of its own";
  EXPECT_NEAR(tcxValues["lastDistance"].asDouble(), workout->strokes.back().metres(), 0.05);
  double tcxSeconds = 0;
  for (const auto& lap : tcxValues["laps"]) tcxSeconds += lap["seconds"].asDouble();
  EXPECT_NEAR(tcxSeconds, workout->durationSeconds(), 0.01);
  EXPECT_EQ(tcxValues["watts"][static_cast<int>(strokes - 1)].asUInt(),
            workout->strokes.back().power);
  EXPECT_EQ(tcxValues["heartRates"][static_cast<int>(strokes - 1)].asUInt(),
            *workout->strokes.back().heartRate);
  EXPECT_EQ(tcxValues["laps"][0]["maxHeartRate"].asUInt(), maxHeart);
  EXPECT_NEAR(tcxValues["laps"][0]["averageHeartRate"].asDouble(), heart, 0.5);

  // xmllint: well-formed XML in the TrainingCenterDatabase namespace.
  const std::string lint =
      commandOutput("xmllint --noout --nonet " + tcx + " 2>&1 && echo well-formed", &status);
  EXPECT_NE(lint.find("well-formed"), std::string::npos) << lint;

  // CSV: a header naming each column and its unit, one row per stroke and one per gap; the
  // pace text and the local time agree with the seconds and UTC.
  const std::string csvText = readFile(csv);
  EXPECT_EQ(csvText.rfind("Time (UTC),Time (local),Elapsed (s),Distance (m),Pace (s/500 m),"
                          "Pace (/500 m),Power (W),",
                          0),
            0u);
  const Json::Value csvValues = parsedJson(commandOutput(
      "python3 " + sourceDir() + "/tests/workouts/decoders/read_csv.py " + csv, &status));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(csvValues["strokes"].asUInt(), strokes);
  EXPECT_EQ(csvValues["gaps"].asUInt(), c.pauses);
  EXPECT_TRUE(csvValues["timesAndPacesAgree"].asBool()) << csvValues.toStyledString();
  EXPECT_EQ(csvValues["localOffsets"][0].asString(), "+02:00");
  for (const auto& pause : workout->pauses) {
    EXPECT_EQ(csvValues["strokeDistances"][static_cast<int>(pause.firstStroke)].asString(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    SimulatedScenarios, ExportedFiles,
    ::testing::Values(
        ScenarioCase{"FixedDistance", "workout=500m,start=1,rest=600", 160, true, 500, 0, 0},
        ScenarioCase{"FixedTime", "workout=2:00,start=1,rest=600,pace=1:55", 150, true, 0, 120, 0},
        ScenarioCase{"JustRow", "workout=justrow,start=1,rate=28", 90, false, 0, 0, 0},
        ScenarioCase{"Unplugged", "workout=300m,start=1,rest=600,unplug=30,replug=42", 150, true,
                     300, 0, 1}),
    [](const ::testing::TestParamInfo<ScenarioCase>& info) {
      return std::string(info.param.name);
    });

// The simulated ergometer rows no intervals: two of 250 m, fed to the log as a monitor reports
// them (the interval count moving between them), make two laps in the FIT and TCX files.
TEST(ExportedIntervals, EachIntervalIsALapOfItsOwn) {
  TempFolder folder;
  std::ostringstream log;
  workouts::WorkoutLogSettings settings;
  settings.folder = folder.path();
  workouts::WorkoutLog workoutLog(settings, log);
  workoutLog.start(log);
  const TimePoint start(boost::gregorian::date(2026, 6, 1), boost::posix_time::hours(7));
  TrainingData record;
  record.workoutType = 7;  // intervals of a fixed distance
  record.workoutState = 5;
  workoutLog.onTrainingRecord(0, record, "{}", start);
  StrokeData stroke;
  stroke.splitMinutes = 2;
  stroke.dragFactor = 120;
  for (int i = 1; i <= 50; ++i) {
    if (i == 26) {
      record.workoutIntervalCount = 1;
      workoutLog.onTrainingRecord(0, record, "{}", start + boost::posix_time::seconds(60));
    }
    stroke.workTime = i * 2.4;
    stroke.workDistance = i * 10.0;
    stroke.power = static_cast<std::uint16_t>(200 + (i > 25 ? 20 : 0));
    stroke.strokesPerMinute = 25;
    workoutLog.onStrokeRecord(0, stroke, start + boost::posix_time::milliseconds(i * 2400));
  }
  record.workoutState = 12;
  record.endDistance = 500;
  record.endDuration = 120;
  workoutLog.onTrainingRecord(0, record, "{\"endDistance\":500}",
                              start + boost::posix_time::seconds(121));

  workouts::WorkoutFolder index(folder.path());
  std::string error;
  const auto workout = index.read(index.files().at(0).id, &error);
  ASSERT_TRUE(workout) << error;
  EXPECT_TRUE(workout->finished);
  const std::string fit = folder.path() + "/w.fit";
  writeFile(fit, workouts::exportWorkout(*workout, ExportFormat::Fit));
  int status = 0;
  const Json::Value decoded = parsedJson(commandOutput(
      "node " + sourceDir() + "/tests/workouts/decoders/decode-fit.mjs " + fit, &status));
  ASSERT_EQ(decoded["laps"].size(), 2u);
  EXPECT_NEAR(decoded["laps"][0]["totalDistance"].asDouble(), 250, 0.01);
  EXPECT_NEAR(decoded["laps"][1]["totalDistance"].asDouble(), 250, 0.01);
  EXPECT_NEAR(decoded["laps"][1]["totalTimerTime"].asDouble(), 60, 0.01);
  EXPECT_EQ(decoded["laps"][1]["avgPower"].asUInt(), 220u);
  EXPECT_EQ(decoded["sessions"][0]["numLaps"].asUInt(), 2u);
  const std::string tcx = folder.path() + "/w.tcx";
  writeFile(tcx, workouts::exportWorkout(*workout, ExportFormat::Tcx));
  const Json::Value tcxValues = parsedJson(commandOutput(
      "python3 " + sourceDir() + "/tests/workouts/decoders/read_tcx.py " + tcx, &status));
  ASSERT_EQ(tcxValues["laps"].size(), 2u);
  EXPECT_NEAR(tcxValues["laps"][1]["metres"].asDouble(), 250, 0.05);
}

}  // namespace
}  // namespace kelvane::test
