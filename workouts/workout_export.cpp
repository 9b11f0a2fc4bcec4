#include "workouts/workout_export.h"

#include <cmath>
#include <cstdio>

#include "service/wire/training_summary.h"
#include "workouts/export_bounds.h"
#include "workouts/fit_file.h"
#include "workouts/local_time.h"
#include "workouts/workout_laps.h"
#include "workouts/workout_totals.h"

namespace kelvane::workouts {
namespace {

// Reals in a fixed form whatever the C locale: the file formats want a '.'.
std::string number(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  for (char* c = text; *c; ++c) {
    if (*c == ',') *c = '.';
  }
  return text;
}

// The time of ms after the start in the ISO form with milliseconds and Z.
std::string isoTime(const Workout& workout, std::int64_t ms) {
  const TimePoint t = workout.start + boost::posix_time::milliseconds(ms);
  std::string text = timeStampText(
      t - boost::posix_time::microseconds(t.time_of_day().fractional_seconds() % 1000));
  if (text.size() == 27) text.erase(23, 3);  // .123456Z -> .123Z
  return text;
}

void lapXml(const Workout& workout, std::size_t first, std::size_t last, std::string& out) {
  const StrokeTotals totals = totalsOf(workout, first, last);
  const std::int64_t startMs = first == 0 ? 0 : workout.strokes[first - 1].atMs;
  out += "      <Lap StartTime=\"" + isoTime(workout, startMs) + "\">\n";
  out += "        <TotalTimeSeconds>" + number(totals.seconds, 2) + "</TotalTimeSeconds>\n";
  out += "        <DistanceMeters>" + number(totals.metres, 1) + "</DistanceMeters>\n";
  out += "        <MaximumSpeed>" + number(totals.maxSpeed, 3) + "</MaximumSpeed>\n";
  out += "        <Calories>" + std::to_string(totals.calories) + "</Calories>\n";
  if (totals.averageHeartRate) {
    out += "        <AverageHeartRateBpm><Value>" +
           std::to_string(std::lround(*totals.averageHeartRate)) +
           "</Value></AverageHeartRateBpm>\n";
    out += "        <MaximumHeartRateBpm><Value>" + std::to_string(*totals.maxHeartRate) +
           "</Value></MaximumHeartRateBpm>\n";
  }
  out += "        <Intensity>Active</Intensity>\n";
  out += "        <Cadence>" +
         std::to_string(std::min<long>(254, std::lround(totals.averageRate))) + "</Cadence>\n";
  out += "        <TriggerMethod>Manual</TriggerMethod>\n";
  out += "        <Track>\n";
  for (std::size_t i = first; i < last; ++i) {
    const WorkoutStroke& s = workout.strokes[i];
    // A gap in the data: the track goes on in a segment of its own.
    if (i > first && workout.afterPause(i)) out += "        </Track>\n        <Track>\n";
    out += "          <Trackpoint>\n";
    out += "            <Time>" + isoTime(workout, s.atMs) + "</Time>\n";
    out += "            <DistanceMeters>" + number(s.metres(), 1) + "</DistanceMeters>\n";
    if (s.heartRate) {
      out += "            <HeartRateBpm><Value>" + std::to_string(*s.heartRate) +
             "</Value></HeartRateBpm>\n";
    }
    out +=
        "            <Cadence>" + std::to_string(std::min<int>(254, s.strokeRate)) + "</Cadence>\n";
    out += "            <Extensions><ns3:TPX><ns3:Speed>" + number(speedOfPace(s.paceSeconds), 3) +
           "</ns3:Speed><ns3:Watts>" + std::to_string(s.power) +
           "</ns3:Watts></ns3:TPX></Extensions>\n";
    out += "          </Trackpoint>\n";
  }
  out += "        </Track>\n";
  out += "        <Extensions><ns3:LX><ns3:AvgSpeed>" + number(totals.averageSpeed, 3) +
         "</ns3:AvgSpeed><ns3:AvgWatts>" + std::to_string(std::lround(totals.averagePower)) +
         "</ns3:AvgWatts><ns3:MaxWatts>" + std::to_string(totals.maxPower) +
         "</ns3:MaxWatts></ns3:LX></Extensions>\n";
  out += "      </Lap>\n";
}

// The local time of ms after the start, beside the UTC time.
std::string localTime(const Workout& workout, std::int64_t ms) {
  return localTimeText(workout.start + boost::posix_time::milliseconds(ms));
}

// A pace in seconds per 500 m as the monitor shows it: "1:45.5"; empty for no pace.
std::string paceText(double paceSeconds) {
  if (!(paceSeconds > 0) || !std::isfinite(paceSeconds) || paceSeconds > 36000) return "";
  const long tenths = std::lround(paceSeconds * 10);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, (tenths % 600) / 10, tenths % 10);
  return text;
}

std::string csvOptional(const std::optional<std::uint32_t>& value) {
  return value ? std::to_string(*value) : "";
}

}  // namespace

std::optional<ExportFormat> exportFormatNamed(const std::string& name) {
  if (name == "fit") return ExportFormat::Fit;
  if (name == "tcx") return ExportFormat::Tcx;
  if (name == "csv") return ExportFormat::Csv;
  return std::nullopt;
}

const char* extensionOf(ExportFormat format) {
  switch (format) {
    case ExportFormat::Fit: return "fit";
    case ExportFormat::Tcx: return "tcx";
    case ExportFormat::Csv: return "csv";
  }
  return "";
}

const char* contentTypeOf(ExportFormat format) {
  switch (format) {
    case ExportFormat::Fit: return "application/vnd.ant.fit";
    case ExportFormat::Tcx: return "application/vnd.garmin.tcx+xml";
    case ExportFormat::Csv: return "text/csv; charset=utf-8";
  }
  return "application/octet-stream";
}

std::string downloadNameOf(const std::string& id, ExportFormat format) {
  return "kelvane-" + id + "." + extensionOf(format);
}

std::string tcxFileOf(const Workout& workout) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<TrainingCenterDatabase "
      "xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\" "
      "xmlns:ns3=\"http://www.garmin.com/xmlschemas/ActivityExtension/v2\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      "  <Activities>\n"
      // TCX names running and biking only; rowing is "Other".
      "    <Activity Sport=\"Other\">\n"
      "      <Id>" +
      isoTime(workout, 0) + "</Id>\n";
  for (const Lap& lap : lapsOf(workout)) {
    if (!lap.empty()) lapXml(workout, lap.firstStroke, lap.endStroke, out);
  }
  out += "      <Notes>Indoor rowing, Kelvane workout " + workout.id +
         (workout.model.empty() ? std::string() : ", " + workout.model) +
         (workout.finished ? "" : ", unfinished") + "</Notes>\n";
  out += "      <Creator xsi:type=\"Device_t\"><Name>Kelvane</Name><UnitId>" +
         std::to_string(workout.deviceNr) +
         "</UnitId><ProductID>0</ProductID><Version><VersionMajor>0</VersionMajor><VersionMinor>5</"
         "VersionMinor></Version></Creator>\n";
  out += "    </Activity>\n  </Activities>\n</TrainingCenterDatabase>\n";
  return out;
}

std::string csvFileOf(const Workout& workout) {
  std::string out =
      "Time (UTC),Time (local),Elapsed (s),Distance (m),Pace (s/500 m),Pace (/500 m),Power (W),"
      "Stroke rate (strokes/min),Drag factor,Calories (kcal),Heart rate (bpm),Drive (ms),"
      "Recovery (ms),Stroke distance (m),Interval,Force curve (points),Event\r\n";
  const std::vector<Lap> laps = lapsOf(workout);
  std::size_t lap = 0;
  double previousMetres = 0;
  for (std::size_t i = 0; i < workout.strokes.size(); ++i) {
    while (lap + 1 < laps.size() && i >= laps[lap].endStroke) ++lap;
    const WorkoutStroke& s = workout.strokes[i];
    const bool afterPause = workout.afterPause(i);
    for (const WorkoutPause& pause : workout.pauses) {
      // A row of its own marks a gap in the data, at its start; the next row is the first
      // stroke after it.
      if (pause.firstStroke != i) continue;
      out += isoTime(workout, pause.fromMs) + "," + localTime(workout, pause.fromMs) +
             ",,,,,,,,,,,,," + std::to_string(lap + 1) + ",\"\",gap in the data until " +
             isoTime(workout, pause.toMs) + "\r\n";
      break;
    }
    std::string curve;
    for (std::size_t p = 0; p < s.forceCurve.size(); ++p) {
      if (p) curve += ' ';
      curve += std::to_string(s.forceCurve[p]);
    }
    out += isoTime(workout, s.atMs) + "," + localTime(workout, s.atMs) + "," +
           number(s.elapsedSeconds(), 2) + "," + number(s.metres(), 1) + "," +
           number(s.paceSeconds, 2) + "," + paceText(s.paceSeconds) + "," +
           std::to_string(s.power) + "," + std::to_string(s.strokeRate) + "," +
           std::to_string(s.dragFactor) + "," + std::to_string(s.calories) + "," +
           csvOptional(s.heartRate ? std::optional<std::uint32_t>(*s.heartRate) : std::nullopt) +
           "," + csvOptional(s.driveMs) + "," + csvOptional(s.recoveryMs) + "," +
           (afterPause ? std::string() : number(std::max(0.0, s.metres() - previousMetres), 1)) +
           "," + std::to_string(lap + 1) + ",\"" + curve + "\",\r\n";
    previousMetres = s.metres();
  }
  return out;
}

std::string exportWorkout(const Workout& workout, ExportFormat format) {
  checkExportBounds(workout);
  switch (format) {
    case ExportFormat::Fit: return fitFileOf(workout);
    case ExportFormat::Tcx: return tcxFileOf(workout);
    case ExportFormat::Csv: return csvFileOf(workout);
  }
  return std::string();
}

}  // namespace kelvane::workouts
