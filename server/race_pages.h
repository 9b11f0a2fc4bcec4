// The kept races over plain HTTP, behind the pages' Host and Origin rules as /workouts is:
// GET /races (the list as JSON) and GET /races/<id>.csv (one race with each lane's 500 m
// splits, offered for download). A path reaches a race only as an id the results list.
//
// The results are installed once at start-up, before the server starts; answers come on the
// server thread.
#pragma once

#include <optional>
#include <string>

#include "race/race_results.h"
#include "server/web_pages.h"

namespace kelvane {

// Serves results (not owned; nullptr: /races answers 404).
void installRaceResults(const race::RaceResults* results);

// The answer to method on path when path is one of the races' addresses; nullopt otherwise.
std::optional<WebAnswer> answerRaceRequest(const std::string& method, const std::string& path);

}  // namespace kelvane
