// WorkoutLog: keeps every workout of every monitor served, one file per workout in the
// workout folder, written as it is rowed (workouts/workout_file_format.h). A workout begins
// with its first stroke and ends with the monitor's end of workout (kept as finished); a
// workout given up on the monitor, one that a new workout follows, and one after which no
// stroke came for idleGap are kept as unfinished. A monitor that fails or goes away leaves
// its workout open: rowing on after it comes back continues the same file, with the gap kept
// as a pause (the first stroke after it has no drive, recovery or stroke distance). The
// monitor's end-of-workout stroke is not kept: the end values come with the summary.
//
// The log is bounded: before a workout begins, the oldest ones go until at most maxWorkouts
// remain (the new one counted) and the folder holds at most maxBytes; a workout still being
// written is never removed. A folder or a disk that refuses a write is logged once and the
// workout is dropped; serving is never held up.
//
// Threads: the handler calls every MonitorRecordObserver operation on the data thread; the
// constructor and start run before it starts. Other threads read the folder through their
// own WorkoutFolder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "service/monitor_record_observer.h"
#include "workouts/private_file.h"
#include "workouts/workout_folder.h"

namespace kelvane::workouts {

struct MonitorIdentity {
  std::string model;   // "PM5"; empty when unknown
  std::string serial;  // empty when unknown
};

struct WorkoutLogSettings {
  std::string folder;
  // Newest workouts kept: enough for years of daily rowing.
  std::uint32_t maxWorkouts = 1000;
  // Bytes the folder may hold: an hour with force curves is about 1 MB.
  std::uint64_t maxBytes = 500ull * 1024 * 1024;
  // A workout after which no stroke comes for this long is over (kept as unfinished).
  Duration idleGap = boost::posix_time::minutes(5);
  // The model and serial of the monitor on a device number, where the backend knows them.
  std::function<MonitorIdentity(int deviceNr)> identify;
  // Told each workout the log closed (finished or not), on the data thread, after its file
  // is whole: it must only hand the id on (the sync folder and the upload take it from there).
  std::function<void(const std::string& id)> onEnded;
};

class WorkoutLog : public MonitorRecordObserver {
 public:
  // Lines about the log (its start, a refused write, workouts begun and ended) go to log.
  WorkoutLog(WorkoutLogSettings settings, std::ostream& log);
  ~WorkoutLog() override;

  // Makes the folder and applies the bound once; writes the folder and the bound to
  // startLog. A folder that cannot be made is logged (once) and the log then keeps nothing
  // until it can.
  void start(std::ostream& startLog);

  void onMonitorReady(int deviceNr, int unitCount) override;
  void onStrokePhaseRecord(int deviceNr, StrokePhase phase, std::int32_t durationMs,
                           const TimePoint& at) override;
  void onStrokeRecord(int deviceNr, const StrokeData& stroke, const TimePoint& at) override;
  void onTrainingRecord(int deviceNr, const TrainingData& record, const std::string& summaryText,
                        const TimePoint& at) override;
  void onMonitorFailed(int deviceNr, int code, const std::string& text) override;

  // The ids being written now (data thread, or tests between passes).
  std::set<std::string> currentIds() const;
  const WorkoutLogSettings& settings() const { return settings_; }

 private:
  // One monitor's workout being written, and what the log remembers of the monitor.
  struct Monitor {
    std::unique_ptr<PrivateFile> file;  // null: no workout being written
    std::string id;
    TimePoint start;
    TimePoint lastStrokeAt;
    double lastElapsed = 0;
    std::size_t strokes = 0;
    std::uint16_t intervalCount = 0;
    // The workout record's latest state, also between workouts.
    std::uint16_t workoutState = 0;
    std::uint16_t workoutType = 0;
    std::uint16_t lastIntervalCount = 0;
    bool sawRowing = false;  // the record went past "waiting" in this workout
    bool ended = false;      // the last workout was ended by the log
    bool dropped = false;    // the last workout's file was refused: its strokes start nothing
    // The stroke phases: when the drive began and how long the recovery before it was;
    // driveSeen: a drive began since the last stroke (else the stroke's drive is not known).
    TimePoint driveBegan;
    std::optional<std::uint32_t> recoveryMs;
    bool driveSeen = false;
    // The last stroke's work values: the end-of-workout stroke sets one of them back to 0.
    double lastWorkTime = 0;
    double lastWorkDistance = 0;
    // A gap in the data since the last stroke: when it began (the failure, or the last
    // stroke) and when the monitor was ready again; special: no gap.
    TimePoint gapFrom;
    TimePoint gapTo;
  };

  // The end-of-workout stroke: not a stroke, but the last one's values with the end values.
  bool isEndOfWorkoutStroke(const Monitor& monitor, const StrokeData& data, bool newWorkout) const;
  void begin(int deviceNr, Monitor& monitor, const StrokeData& stroke, const TimePoint& at);
  void end(Monitor& monitor, const TimePoint& at, bool finished, const std::string& reason);
  // Appends text to monitor's file; a refused write drops the workout (logged once).
  void write(Monitor& monitor, const std::string& text);
  // Removes the oldest workouts until room more fit; each removal is logged to out.
  void applyBound(std::size_t room, std::ostream& out);
  void refused(const std::string& what);
  std::int64_t msSince(const Monitor& monitor, const TimePoint& at) const;

  WorkoutLogSettings settings_;
  std::ostream& log_;
  WorkoutFolder folder_;
  std::map<int, Monitor> monitors_;  // by device number; data thread only
  bool refusalLogged_ = false;       // a refused write was logged and none succeeded since
};

}  // namespace kelvane::workouts
