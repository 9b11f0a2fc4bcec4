// The race judge of this run: attached to the handler as a record observer and as its race
// control, with its results kept in the data folder beside the workouts (…/races) and served
// at /races. With the simulated ergometer, its rowers hear the starter's calls.
#pragma once

#include <memory>
#include <ostream>

#include "race/race_judge.h"
#include "race/race_results.h"
#include "service/monitor_message_observer.h"
#include "service/web_socket_handler.h"

namespace kelvane {

// Destroying it takes the judge off the handler (and /races off the server) first.
struct RaceRunning {
  explicit RaceRunning(Velmor::WebSocketHandler& h) : handler(h) {}
  RaceRunning(const RaceRunning&) = delete;
  RaceRunning& operator=(const RaceRunning&) = delete;
  ~RaceRunning();

  Velmor::WebSocketHandler& handler;
  std::unique_ptr<race::RaceResults> results;
  std::unique_ptr<race::RaceJudge> judge;
};

// Starts the judge on handler; log takes the results' notes. The results are kept on disk
// when keepOnDisk (the workout log is on), else in memory only. Call after the monitor backend
// is installed and before the server starts.
// With publisher (not owned; it outlives the result), each raceState is published too.
std::unique_ptr<RaceRunning> startRaceJudge(Velmor::WebSocketHandler& handler, bool keepOnDisk,
                                            MonitorMessageObserver* publisher, std::ostream& log);

}  // namespace kelvane
