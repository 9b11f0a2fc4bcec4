// The folder of kept workouts, one file "<id>.workout" per workout, and its index: which
// workouts there are, what each holds in brief, and the one way from an id to a file. An id
// is only ever looked up among the files listed here, never joined to a path as given, so
// no request can reach another file.
//
// Threads: any thread may call; the cache of briefs is guarded by its own mutex. Several
// processes may read the same folder while one Kelvane writes to it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "workouts/workout.h"

namespace kelvane::workouts {

inline constexpr const char* kWorkoutFileExtension = ".workout";

// What a listing says of one workout, from its file.
struct WorkoutBrief {
  std::string id;
  int deviceNr = 0;
  std::string model;
  std::string serial;
  TimePoint start;
  int workoutType = 0;
  double distance = 0;  // metres
  double durationSeconds = 0;
  std::size_t strokes = 0;
  bool finished = false;
  bool closed = false;            // the log ended it (an end line); else rowed now or cut off
  std::int64_t lastStrokeMs = 0;  // from the start
  std::optional<double> averageHeartRate;  // beats per minute over the strokes that have one
  std::uintmax_t bytes = 0;                // the file's size
};

struct WorkoutFile {
  std::string id;
  std::string path;
  std::uintmax_t bytes = 0;
};

// Whether text has the form of a workout id: "20240305-070005-0", or with "-2" and so on
// after it for a second workout begun in the same second.
bool isWorkoutId(const std::string& text);

// The id for a workout of deviceNr begun at start; attempt 1 is the plain one, later ones
// add "-<attempt>".
std::string workoutIdFor(const TimePoint& start, int deviceNr, int attempt);

class WorkoutFolder {
 public:
  explicit WorkoutFolder(std::string folder) : folder_(std::move(folder)) {}
  WorkoutFolder(const WorkoutFolder&) = delete;
  WorkoutFolder& operator=(const WorkoutFolder&) = delete;

  const std::string& path() const { return folder_; }
  std::string pathOf(const std::string& id) const;

  // The workout files, oldest first (the id begins with the start time). Nothing when the
  // folder is missing or unreadable.
  std::vector<WorkoutFile> files() const;
  // The files that are workouts by their look, oldest first: no larger than any workout and
  // beginning with the format's first word (their first bytes are read, nothing more). The
  // bound counts and removes only these.
  std::vector<WorkoutFile> workoutFiles() const;
  // The briefs, newest first, of the files that read as workouts; each file (listed or
  // refused) is read again only when its size changed, and one larger than any workout is
  // never read.
  std::vector<WorkoutBrief> briefs();
  // The listed workout id, or the newest for "latest"; nullopt when there is none such.
  std::optional<std::string> find(const std::string& idOrLatest) const;
  // The workout whose id is listed, read whole; nullopt with *error set otherwise.
  std::optional<Workout> read(const std::string& id, std::string* error) const;

 private:
  std::string folder_;
  std::mutex cacheMutex_;  // guards cache_ and refused_
  std::map<std::string, WorkoutBrief> cache_;
  std::map<std::string, std::uintmax_t> refused_;  // unreadable files, by id: their size
};

// The brief of a workout read whole.
WorkoutBrief briefOf(const Workout& workout, std::uintmax_t bytes);

// Reads a whole file (at most maxBytes); nullopt with *error set when it cannot.
std::optional<std::string> readWholeFile(const std::string& path, std::uintmax_t maxBytes,
                                         std::string* error);

}  // namespace kelvane::workouts
