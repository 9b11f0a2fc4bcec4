// RaceResults: the finished races, kept in memory and, with a folder, one file each on disk
// (<folder>/<id>.json, only its user may read it), read back at start-up. GET /races lists
// them; /races/<id>.csv gives one race with each lane's 500 m splits.
//
// Threads: any; one mutex guards the list. add is called from the judge's thread.
#pragma once

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <json/value.h>

#include "race/race_judge.h"

namespace kelvane::race {

class RaceResults {
 public:
  // folder empty: the results are kept in memory only.
  explicit RaceResults(std::string folder);

  // Reads the races kept in the folder (a file that cannot be read is named in log, skipped).
  void load(std::ostream& log);
  // Keeps race (a finished one); a file that cannot be written is named in log.
  void add(const Race& race, std::ostream& log);

  // {"races":[{"id","start","distance","duration","lanes":[{"deviceNr","name","serial",
  // "place","time","distance","falseStart"}]}]}, oldest first.
  std::string listingJson() const;
  // The race's lanes in place order with their 500 m splits; nullopt for an id not kept.
  std::optional<std::string> csv(const std::string& id) const;

  // The kept form of race (the listing's entry with each lane's "splits" in ms).
  static Json::Value entryOf(const Race& race);

 private:
  const std::string folder_;
  mutable std::mutex mutex_;  // guards races_
  std::vector<Json::Value> races_;
};

// An id as the judge makes them (digits, 'T' and '-'): the only text that reaches a path.
bool isRaceId(const std::string& id);

}  // namespace kelvane::race
