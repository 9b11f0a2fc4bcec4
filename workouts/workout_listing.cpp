#include "workouts/workout_listing.h"

#include <cmath>
#include <cstdio>

#include <json/value.h>

#include "service/wire/json_text.h"
#include "service/wire/training_summary.h"
#include "workouts/average_force_curve.h"

namespace kelvane::workouts {

namespace {

// One workout's members, as the list gives them; uploadState "" leaves "upload" out.
Json::Value itemOf(const WorkoutBrief& b, const TimePoint& now, const std::string& uploadState) {
  Json::Value item(Json::objectValue);
  item["id"] = b.id;
  item["device"] = b.deviceNr;
  item["serial"] = b.serial;
  item["model"] = b.model;
  item["start"] = timeStampText(b.start);
  item["type"] = b.workoutType;
  item["distance"] = std::round(b.distance * 10) / 10;
  item["duration"] = std::round(b.durationSeconds * 100) / 100;
  item["strokes"] = Json::UInt64(b.strokes);
  item["finished"] = b.finished;
  if (b.averageHeartRate) item["averageHeartRate"] = Json::Int(std::lround(*b.averageHeartRate));
  // Rowed now: open, and a stroke within the log's idle gap (5 minutes).
  const TimePoint lastStroke = b.start + boost::posix_time::milliseconds(b.lastStrokeMs);
  item["inProgress"] =
      !b.closed && !b.start.is_special() && now - lastStroke < boost::posix_time::minutes(5);
  if (!uploadState.empty()) item["upload"] = uploadState;
  Json::Value files(Json::objectValue);
  for (const char* extension : {"fit", "tcx", "csv"}) {
    files[extension] = "/workouts/" + b.id + "." + extension;
  }
  item["files"] = files;
  return item;
}

}  // namespace

std::string listingJson(const std::vector<WorkoutBrief>& briefs,
                        const std::map<std::string, std::string>* uploadStates,
                        const std::string& uploadNotice) {
  const TimePoint now = utcNow();
  Json::Value list(Json::arrayValue);
  for (const WorkoutBrief& b : briefs) {
    std::string uploadState;
    if (uploadStates) {
      const auto state = uploadStates->find(b.id);
      if (state != uploadStates->end()) uploadState = state->second;
    }
    list.append(itemOf(b, now, uploadState));
  }
  Json::Value body(Json::objectValue);
  body["workouts"] = list;
  if (!uploadNotice.empty()) body["uploadNotice"] = uploadNotice;
  return writeJsonText(body);
}

std::string workoutDetailJson(const Workout& workout, const std::string& uploadState) {
  Json::Value item = itemOf(briefOf(workout, 0), utcNow(), uploadState);
  if (const std::optional<AverageForceCurve> curve = averageForceCurveOf(workout)) {
    Json::Value forces(Json::arrayValue);
    // Whole newtons: a force point is a whole pound-force (4.4 N), and integers keep the text
    // short (a tenth written as a real can come out as 83.09999999999999).
    for (const double newtons : curve->newtons) forces.append(Json::Int(std::lround(newtons)));
    Json::Value average(Json::objectValue);
    average["strokes"] = Json::UInt64(curve->strokes);
    average["forces"] = forces;
    item["averageForceCurve"] = average;
  }
  return writeJsonText(item);
}

std::string listingText(const std::vector<WorkoutBrief>& briefs) {
  std::string out;
  for (const WorkoutBrief& b : briefs) {
    const long seconds = std::lround(b.durationSeconds);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%-24s %s  device %d %-4s %7.0f m %3ld:%02ld %5zu strokes  %s\n", b.id.c_str(),
                  timeStampText(b.start).c_str(), b.deviceNr,
                  b.model.empty() ? "-" : b.model.c_str(), b.distance, seconds / 60, seconds % 60,
                  b.strokes, b.finished ? "finished" : "unfinished");
    out += line;
  }
  return out;
}

}  // namespace kelvane::workouts
