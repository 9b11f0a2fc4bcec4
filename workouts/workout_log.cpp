#include "workouts/workout_log.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "sdk/csafe_protocol.h"
#include "service/wire/training_summary.h"
#include "workouts/workout_file_format.h"

namespace kelvane::workouts {
namespace {

// The monitor's workout states (sdk/csafe_protocol.h) that matter here.
bool endedOnMonitor(std::uint16_t state) {
  return state >= csafe::kWorkoutEnd && state <= csafe::kWorkoutRearm;
}
// Rowing, a rest or an interval: the states from rowing to the last interval state.
bool rowingOnMonitor(std::uint16_t state) {
  return state >= csafe::kWorkoutRowing &&
         state <= csafe::kWorkoutIntervalWorkDistanceEndingRestNext;
}

// A recovery longer than this was a pause in the rowing.
constexpr std::int32_t kLongestRecoveryMs = 10000;

// A stroke whose elapsed time is this much below the previous one's belongs to a new workout.
constexpr double kBackwardsSeconds = 1.0;

WorkoutStroke strokeOf(const StrokeData& data) {
  WorkoutStroke s;
  s.workTime = data.workTime;
  s.workDistance = data.workDistance;
  s.time = data.time;
  s.distance = data.distance;
  s.paceSeconds = data.splitMinutes * 60 + data.splitSeconds;
  s.power = data.power;
  s.strokeRate = data.strokesPerMinute;
  s.dragFactor = data.dragFactor;
  s.calories = data.caloriesTotal;
  const int count = std::min<int>(data.forceCurveCount, kForceCurveCapacity);
  s.forceCurve.assign(data.forceCurve, data.forceCurve + count);
  if (data.heartRate != 0) s.heartRate = data.heartRate;
  if (data.statistics.read) {
    const StrokeStatistics& stats = data.statistics;
    s.drive = DriveMeasures{stats.driveLength, stats.driveTime, stats.peakForce, stats.averageForce,
                            stats.work};
  }
  if (data.peakPosition >= 0) s.peakPosition = data.peakPosition;
  return s;
}

}  // namespace

WorkoutLog::WorkoutLog(WorkoutLogSettings settings, std::ostream& log)
    : settings_(std::move(settings)), log_(log), folder_(settings_.folder) {}

WorkoutLog::~WorkoutLog() = default;

void WorkoutLog::start(std::ostream& startLog) {
  startLog << "Workout log: " << settings_.folder << " (the newest " << settings_.maxWorkouts
           << " workouts, at most " << settings_.maxBytes << " bytes)\n";
  std::string error;
  if (!makePrivateFolder(settings_.folder, &error)) {
    if (!refusalLogged_) {
      startLog << "Workout log: cannot make the folder " << error
               << " (logged once; serving goes on)\n";
    }
    refusalLogged_ = true;
    return;
  }
  applyBound(0, startLog);
}

std::set<std::string> WorkoutLog::currentIds() const {
  std::set<std::string> ids;
  for (const auto& entry : monitors_) {
    if (entry.second.file) ids.insert(entry.second.id);
  }
  return ids;
}

std::int64_t WorkoutLog::msSince(const Monitor& monitor, const TimePoint& at) const {
  if (at.is_special() || monitor.start.is_special() || at < monitor.start) return 0;
  return (at - monitor.start).total_milliseconds();
}

void WorkoutLog::onMonitorReady(int deviceNr, int) {
  const auto found = monitors_.find(deviceNr);
  if (found == monitors_.end() || !found->second.file || found->second.gapFrom.is_special()) return;
  found->second.gapTo = utcNow();
}

void WorkoutLog::onStrokePhaseRecord(int deviceNr, StrokePhase phase, std::int32_t durationMs,
                                     const TimePoint& at) {
  if (phase != StrokePhase::Drive) return;
  Monitor& monitor = monitors_[deviceNr];
  monitor.driveBegan = at;
  monitor.driveSeen = true;
  // The time since the recovery began, as the pages' phase message tells it.
  // A pause (a rest, a wait) is no recovery.
  if (durationMs > 0 && durationMs <= kLongestRecoveryMs) {
    monitor.recoveryMs = static_cast<std::uint32_t>(durationMs);
  } else {
    monitor.recoveryMs.reset();
  }
}

void WorkoutLog::onStrokeRecord(int deviceNr, const StrokeData& data, const TimePoint& at) {
  Monitor& monitor = monitors_[deviceNr];
  WorkoutStroke stroke = strokeOf(data);
  const double elapsed = stroke.elapsedSeconds();
  const bool newWorkout = elapsed + kBackwardsSeconds < monitor.lastElapsed;
  const bool idle =
      !monitor.lastStrokeAt.is_special() && at - monitor.lastStrokeAt > settings_.idleGap;
  if (isEndOfWorkoutStroke(monitor, data, newWorkout)) return;
  if (monitor.file) {
    if (idle) {
      end(monitor, monitor.lastStrokeAt, false,
          "no stroke for " + std::to_string(settings_.idleGap.total_seconds() / 60) + " minutes");
    } else if (newWorkout && !endedOnMonitor(monitor.workoutState)) {
      end(monitor, monitor.lastStrokeAt, false, "a new workout began");
    }
  }
  if (!monitor.file) {
    // The strokes of a workout that has ended, or whose file was refused, start nothing.
    const bool sameWorkout = !newWorkout && !idle && !monitor.lastStrokeAt.is_special();
    if (sameWorkout && (monitor.dropped || monitor.ended)) {
      monitor.lastStrokeAt = at;
      monitor.lastElapsed = std::max(monitor.lastElapsed, elapsed);
      return;
    }
    begin(deviceNr, monitor, data, at);
    if (!monitor.file) return;
  }
  stroke.atMs = msSince(monitor, at);
  const bool afterGap = !monitor.gapFrom.is_special() && monitor.strokes > 0;
  if (afterGap) {
    // What the monitor measured in the gap is not known: the stroke's timing is not invented
    // from the time since the last phase seen before it.
    const TimePoint to = monitor.gapTo.is_special() || monitor.gapTo > at ? at : monitor.gapTo;
    write(monitor, pauseLine(msSince(monitor, monitor.gapFrom), msSince(monitor, to)));
    if (!monitor.file) return;
  } else if (monitor.driveSeen && !monitor.driveBegan.is_special() && at >= monitor.driveBegan &&
             at - monitor.driveBegan < boost::posix_time::seconds(30)) {
    stroke.driveMs = static_cast<std::uint32_t>((at - monitor.driveBegan).total_milliseconds());
    stroke.recoveryMs = monitor.recoveryMs;
  }
  monitor.gapFrom = TimePoint();
  monitor.gapTo = TimePoint();
  monitor.driveSeen = false;
  monitor.lastWorkTime = data.workTime;
  monitor.lastWorkDistance = data.workDistance;
  write(monitor, strokeLine(stroke));
  monitor.lastStrokeAt = at;
  monitor.lastElapsed = elapsed;
  ++monitor.strokes;
}

void WorkoutLog::onTrainingRecord(int deviceNr, const TrainingData& record,
                                  const std::string& summaryText, const TimePoint& at) {
  Monitor& monitor = monitors_[deviceNr];
  const bool stateChanged = record.workoutState != monitor.workoutState;
  monitor.workoutState = record.workoutState;
  monitor.workoutType = record.workoutType;
  const std::uint16_t previousInterval = monitor.lastIntervalCount;
  monitor.lastIntervalCount = record.workoutIntervalCount;
  if (!monitor.file) return;
  if (rowingOnMonitor(record.workoutState)) monitor.sawRowing = true;
  if (record.workoutIntervalCount != previousInterval) {
    write(monitor, intervalLine(msSince(monitor, at), record.workoutIntervalCount));
  }
  if (!monitor.file) return;
  if (record.workoutState == csafe::kWorkoutLogged && hasEndValues(record)) {
    write(monitor, summaryLine(msSince(monitor, at), summaryText));
    if (monitor.file) end(monitor, at, true, "finished");
  } else if (record.workoutState == csafe::kWorkoutTerminated) {
    write(monitor, summaryLine(msSince(monitor, at), summaryText));
    if (monitor.file) end(monitor, at, false, "ended on the monitor before its end");
  } else if (record.workoutState == csafe::kWorkoutWaitingToBegin && monitor.sawRowing) {
    write(monitor, summaryLine(msSince(monitor, at), summaryText));
    if (monitor.file) end(monitor, at, false, "reset on the monitor");
  } else if (stateChanged) {
    write(monitor, summaryLine(msSince(monitor, at), summaryText));
  }
}

void WorkoutLog::onMonitorFailed(int deviceNr, int, const std::string&) {
  // The workout stays open: a monitor that comes back and rows on continues it; one that
  // does not leaves it unfinished. The data stopped at the last stroke at the latest.
  const auto found = monitors_.find(deviceNr);
  if (found == monitors_.end() || !found->second.file) return;
  Monitor& monitor = found->second;
  if (monitor.gapFrom.is_special()) monitor.gapFrom = monitor.lastStrokeAt;
  monitor.gapTo = TimePoint();
  monitor.driveSeen = false;
  monitor.recoveryMs.reset();
}

bool WorkoutLog::isEndOfWorkoutStroke(const Monitor& monitor, const StrokeData& data,
                                      bool newWorkout) const {
  if (newWorkout) return false;
  // It comes after the monitor reported the end (10), before the summary of the logged
  // workout (12); one whose state 10 was not read has the end values' shape: no force
  // points, and one work value back to 0 after rowing.
  if (monitor.workoutState == csafe::kWorkoutEnd || monitor.workoutState == csafe::kWorkoutLogged)
    return true;
  if (data.forceCurveCount != 0 || monitor.strokes == 0) return false;
  return (data.workTime == 0 && data.workDistance > 0 && monitor.lastWorkTime > 0) ||
         (data.workDistance == 0 && data.workTime > 0 && monitor.lastWorkDistance > 0);
}

void WorkoutLog::begin(int deviceNr, Monitor& monitor, const StrokeData& data,
                       const TimePoint& at) {
  const WorkoutStroke stroke = strokeOf(data);
  monitor.dropped = false;
  monitor.ended = false;
  monitor.sawRowing = rowingOnMonitor(monitor.workoutState);
  monitor.strokes = 0;
  monitor.lastElapsed = 0;
  monitor.lastWorkTime = 0;
  monitor.lastWorkDistance = 0;
  monitor.gapFrom = TimePoint();
  monitor.gapTo = TimePoint();
  monitor.lastStrokeAt = at;
  // The workout's zero: the first stroke's end less the monitor's elapsed time at it.
  const double elapsed = std::max(0.0, std::min(stroke.elapsedSeconds(), 24.0 * 3600));
  monitor.start = at - boost::posix_time::milliseconds(static_cast<long>(elapsed * 1000));
  monitor.start -= boost::posix_time::microseconds(
      monitor.start.time_of_day().fractional_seconds() % 1000);  // whole milliseconds
  applyBound(1, log_);
  std::string error;
  std::error_code code;
  for (int attempt = 1; attempt <= 100 && !monitor.file; ++attempt) {
    const std::string id = workoutIdFor(monitor.start, deviceNr, attempt);
    const std::string path = folder_.pathOf(id);
    if (std::filesystem::exists(std::filesystem::u8path(path), code)) continue;
    monitor.file = createPrivateFile(path, &error);
    if (!monitor.file) break;
    monitor.id = id;
  }
  if (!monitor.file) {
    if (error.empty()) error = "no free name";
    if (makePrivateFolder(settings_.folder, &error)) {
      // The folder was missing (removed while running): made again, tried once more.
      const std::string id = workoutIdFor(monitor.start, deviceNr, 1);
      monitor.file = createPrivateFile(folder_.pathOf(id), &error);
      monitor.id = id;
    }
    if (!monitor.file) {
      refused("cannot begin a workout in " + settings_.folder + ": " + error);
      monitor.dropped = true;
      monitor.lastElapsed = stroke.elapsedSeconds();
      return;
    }
  }
  const MonitorIdentity identity =
      settings_.identify ? settings_.identify(deviceNr) : MonitorIdentity{};
  write(monitor,
        headerLines(deviceNr, identity.model, identity.serial, monitor.start, monitor.workoutType));
  if (!monitor.file) return;
  if (refusalLogged_) {
    log_ << "Workout log: writing again to " << settings_.folder << "\n";
    refusalLogged_ = false;
  }
  log_ << "Workout log: workout " << monitor.id << " begun on Monitor " << deviceNr + 1
       << " (device " << deviceNr << ")\n"
       << std::flush;
}

void WorkoutLog::end(Monitor& monitor, const TimePoint& at, bool finished,
                     const std::string& reason) {
  write(monitor, endLine(msSince(monitor, at), finished, reason));
  if (!monitor.file) return;
  monitor.file->sync();
  monitor.file.reset();
  monitor.ended = true;
  log_ << "Workout log: workout " << monitor.id << " ended, "
       << (finished ? "finished" : "unfinished") << " (" << reason << "), " << monitor.strokes
       << " strokes\n"
       << std::flush;
  if (settings_.onEnded) settings_.onEnded(monitor.id);
}

void WorkoutLog::write(Monitor& monitor, const std::string& text) {
  std::string error;
  if (monitor.file->append(text, &error)) return;
  refused("cannot write workout " + monitor.id + ": " + error + "; it is kept as far as written");
  monitor.file.reset();
  monitor.dropped = true;
}

void WorkoutLog::refused(const std::string& what) {
  if (refusalLogged_) return;
  refusalLogged_ = true;
  log_ << "Workout log: " << what << " (logged once; serving goes on)\n" << std::flush;
}

void WorkoutLog::applyBound(std::size_t room, std::ostream& out) {
  // Only workouts count and may go: a stray or unreadable file of a workout's name is
  // nobody's workout, and removing real ones for its size loses them.
  const std::vector<WorkoutFile> listed = folder_.workoutFiles();
  const std::set<std::string> current = currentIds();
  std::size_t count = listed.size();
  std::uint64_t bytes = 0;
  for (const WorkoutFile& brief : listed) bytes += brief.bytes;
  for (const WorkoutFile& brief : listed) {
    if (count + room <= settings_.maxWorkouts && bytes <= settings_.maxBytes) break;
    const std::string path = folder_.pathOf(brief.id);
    // Another Kelvane sharing the folder may be writing it.
    if (current.count(brief.id) || isBeingWritten(path)) continue;
    std::error_code code;
    if (!std::filesystem::remove(std::filesystem::u8path(path), code) || code) continue;
    --count;
    bytes -= brief.bytes;
    out << "Workout log: removed the oldest workout " << brief.id << " (the log keeps "
        << settings_.maxWorkouts << " workouts, " << settings_.maxBytes << " bytes)\n";
  }
}

}  // namespace kelvane::workouts
