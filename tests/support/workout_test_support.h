// Helpers of the workout tests: a private temporary folder, rowing a scenario of the
// simulated ergometer into a workout log on a moved clock (the data thread's passes run by
// the test, 80 ms of the rower's time each, so an hour's workout takes seconds), and
// running a decoder or the program and taking what it prints.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "sdk/sdk_backend.h"
#include "sdk/sim/scenario.h"
#include "sdk/sim/simulated_ergometer.h"
#include "service/web_socket_handler.h"
#include "workouts/workout_log.h"

namespace kelvane::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvane-workouts-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The time the moved clocks of these tests begin at.
inline TimePoint testStart() {
  return TimePoint(boost::gregorian::date(2026, 6, 1), boost::posix_time::hours(7));
}

// Rows what backend serves for seconds of clock's time into a workout log on folder; returns
// the log's lines. The backend and clock must be installed by the caller.
// A page, when given, receives every message a page of the monitor would.
inline std::string rowBackendIntoLog(ManualClock& clock, int seconds, const std::string& folder,
                                     workouts::WorkoutLogSettings settings = {},
                                     MonitorMessageObserver* page = nullptr) {
  std::ostringstream log;
  settings.folder = folder;
  if (!settings.identify) {
    settings.identify = [](int) { return workouts::MonitorIdentity{"PM5", "430123456"}; };
  }
  workouts::WorkoutLog workoutLog(settings, log);
  workoutLog.start(log);
  Velmor::WebSocketHandler handler;
  handler.setSummarySecret("workouts:Secret-of+thirty/char");
  handler.addRecordObserver(&workoutLog, "test");
  if (page) handler.addMessageObserver(page, "page");
  bool sdkInitialised = false;
  for (long ms = 0; ms < seconds * 1000L; ms += 80) {
    handler.dataLoop().runDataPass(sdkInitialised);
    clock.advanceMs(80);
  }
  return log.str();
}

// Rows scenario for seconds of the rower's time into a workout log on folder; returns the
// log's lines. The log lives as long as the call.
inline std::string rowIntoLog(const std::string& scenarioText, int seconds,
                              const std::string& folder, workouts::WorkoutLogSettings settings = {},
                              MonitorMessageObserver* page = nullptr) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::parseScenario(scenarioText, &scenario, &error)) << error;
  ManualClock clock(testStart());
  ScopedClock installedClock(&clock);
  sim::SimulatedErgometer ergometer(scenario);
  ScopedSdkBackend installed(&ergometer);
  return rowBackendIntoLog(clock, seconds, folder, std::move(settings), page);
}

// What command prints on standard output, and its exit status in *status.
inline std::string commandOutput(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    out.append(buffer.data(), got);
  const int result = ::pclose(pipe);
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return out;
}

// The source tree: this file is tests/support/ in it (a path relative to the build folder,
// which is the tests' working folder, when the compiler was given one).
inline std::string sourceDir() {
  const std::string here = __FILE__;
  const std::string tree = here.substr(0, here.rfind("tests/support/"));
  return tree.empty() ? "." : tree;
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kelvane::test
