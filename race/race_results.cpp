#include "race/race_results.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <utility>

#include "workouts/private_file.h"

namespace kelvane::race {
namespace {

constexpr std::size_t kMostKept = 1000;

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// A field as text: quoted when it holds a separator, and a name a page gave that begins like a
// formula is kept as text by a leading apostrophe (spreadsheets run "=..." cells).
std::string csvField(std::string text) {
  if (!text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos) {
    text.insert(0, 1, '\'');
  }
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string seconds(double ms) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << ms / 1000.0;
  return out.str();
}

}  // namespace

bool isRaceId(const std::string& id) {
  if (id.empty() || id.size() > 40) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == 'T' || c == '-'; });
}

RaceResults::RaceResults(std::string folder) : folder_(std::move(folder)) {}

Json::Value RaceResults::entryOf(const Race& race) {
  Json::Value entry(Json::objectValue);
  entry["id"] = race.id;
  entry["start"] = race.start ? Json::Value(RaceJudge::isoTime(*race.start)) : Json::Value();
  entry["distance"] = race.distance;
  entry["duration"] = static_cast<Json::Int64>(race.durationMs);
  Json::Value lanes(Json::arrayValue);
  for (const Lane& lane : race.lanes) {
    Json::Value l(Json::objectValue);
    l["deviceNr"] = lane.deviceNr;
    l["name"] = lane.name;
    l["serial"] = lane.serial;
    l["place"] = lane.place;
    l["time"] = static_cast<Json::Int64>(lane.timeMs);
    l["distance"] = lane.distance;
    l["falseStart"] = lane.falseStart;
    Json::Value splits(Json::arrayValue);
    for (std::int64_t ms : lane.splitsMs) splits.append(static_cast<Json::Int64>(ms));
    l["splits"] = splits;
    lanes.append(l);
  }
  entry["lanes"] = lanes;
  return entry;
}

void RaceResults::load(std::ostream& log) {
  if (folder_.empty()) return;
  std::vector<std::string> names;
  std::error_code failure;
  for (std::filesystem::directory_iterator it(folder_, failure), end; !failure && it != end;
       it.increment(failure)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0 &&
        isRaceId(name.substr(0, name.size() - 5))) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<Json::Value> loaded;
  for (const std::string& name : names) {
    std::ifstream file(folder_ + "/" + name);
    Json::Value entry;
    Json::CharReaderBuilder builder;
    std::string error;
    if (!file || !Json::parseFromStream(builder, file, &entry, &error) || !entry.isObject() ||
        !entry["lanes"].isArray() || !isRaceId(entry["id"].asString())) {
      log << "Races: skipped " << name << " (not a race's result)\n";
      continue;
    }
    loaded.push_back(entry);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  races_ = std::move(loaded);
}

void RaceResults::add(const Race& race, std::ostream& log) {
  const Json::Value entry = entryOf(race);
  if (!folder_.empty() && isRaceId(race.id)) {
    std::string error;
    if (!workouts::makePrivateFolder(folder_, &error)) {
      log << "Races: cannot make " << folder_ << ": " << error << "\n";
    } else if (auto file = workouts::createPrivateFile(folder_ + "/" + race.id + ".json", &error);
               !file || !file->append(compact(entry) + "\n", &error)) {
      log << "Races: cannot keep race " << race.id << ": " << error << "\n";
    } else {
      file->sync();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  races_.push_back(entry);
  if (races_.size() > kMostKept) races_.erase(races_.begin());
}

std::string RaceResults::listingJson() const {
  Json::Value listing(Json::objectValue);
  Json::Value races(Json::arrayValue);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Json::Value entry : races_) {
      for (Json::Value& lane : entry["lanes"]) lane.removeMember("splits");
      races.append(entry);
    }
  }
  listing["races"] = races;
  return compact(listing) + "\n";
}

std::optional<std::string> RaceResults::csv(const std::string& id) const {
  Json::Value entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(races_.begin(), races_.end(), [&id](const Json::Value& race) {
      return race["id"].asString() == id;
    });
    if (found == races_.end()) return std::nullopt;
    entry = *found;
  }
  std::vector<Json::Value> lanes(entry["lanes"].begin(), entry["lanes"].end());
  std::stable_sort(lanes.begin(), lanes.end(), [](const Json::Value& a, const Json::Value& b) {
    const int pa = a["place"].asInt() ? a["place"].asInt() : 1000;
    const int pb = b["place"].asInt() ? b["place"].asInt() : 1000;
    return pa < pb;
  });
  std::size_t splitCount = 0;
  for (const Json::Value& lane : lanes)
    splitCount = std::max<std::size_t>(splitCount, lane["splits"].size());
  std::string out = "place,lane,name,serial,time_s,distance_m,false_start";
  for (std::size_t i = 0; i < splitCount; ++i)
    out += ",split_" + std::to_string((i + 1) * 500) + "m_s";
  out += "\r\n";
  for (const Json::Value& lane : lanes) {
    out += std::to_string(lane["place"].asInt()) + "," +
           std::to_string(lane["deviceNr"].asInt() + 1) + "," + csvField(lane["name"].asString()) +
           "," + csvField(lane["serial"].asString()) + "," + seconds(lane["time"].asDouble()) +
           "," + std::to_string(static_cast<long>(lane["distance"].asDouble())) + "," +
           (lane["falseStart"].asBool() ? "yes" : "no");
    for (std::size_t i = 0; i < splitCount; ++i) {
      const Json::ArrayIndex index = static_cast<Json::ArrayIndex>(i);
      out += ",";
      if (index < lane["splits"].size()) out += seconds(lane["splits"][index].asDouble());
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace kelvane::race
