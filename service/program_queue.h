// ProgramQueue: the workouts that pages asked for and that wait for their monitor's next
// turn on the data thread, at most one per device number (a second is "busy"). The server
// thread adds; the data thread (or one of its turn workers) takes a monitor's job in that
// monitor's turn and sends the frames, so no SDK call is ever made on the server thread.
//
// Threads: any; one mutex guards the jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "service/connection_handle.h"

namespace kelvane {

struct ProgramJob {
  int deviceNr = 0;
  std::vector<std::vector<std::uint8_t>> frames;  // sdk/workout_program.h
  Json::Value reply;                              // "workoutProgrammed"'s data
  ConnectionHandle requester;                     // who is answered (weak; may be gone)
  bool answerRequester = true;
  // Told on the data thread once the monitor took the job (failure empty) or did not.
  std::function<void(int deviceNr, const std::optional<std::string>& failure)> done;
};

// What became of a job, for the data thread to send once the turn has ended.
struct ProgramOutcome {
  bool present = false;
  ProgramJob job;
  std::optional<std::pair<int, std::string>> failure;  // code and text of the "Error"
};

class ProgramQueue {
 public:
  // Adds every job, or none when any of their devices has one waiting already.
  bool addAll(std::vector<ProgramJob> jobs);
  // The job waiting for deviceNr, taken out.
  std::optional<ProgramJob> take(int deviceNr);
  bool waiting(int deviceNr) const;

 private:
  mutable std::mutex mutex_;  // guards jobs_
  std::map<int, ProgramJob> jobs_;
};

}  // namespace kelvane
