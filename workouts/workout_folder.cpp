#include "workouts/workout_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "workouts/workout_file_format.h"
#include "workouts/workout_totals.h"

namespace kelvane::workouts {
namespace {

namespace fs = std::filesystem;

// A file bigger than this is not a workout the log wrote (a day's rowing is about 60 MB).
constexpr std::uintmax_t kMaxWorkoutFileBytes = 256ull * 1024 * 1024;

bool allDigits(const std::string& text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

bool isWorkoutId(const std::string& text) {
  // YYYYMMDD-HHMMSS-D[D[D]][-N[N[N]]]
  if (text.size() < 17 || text.size() > 26) return false;
  if (!allDigits(text, 0, 8) || text[8] != '-' || !allDigits(text, 9, 6) || text[15] != '-') {
    return false;
  }
  std::size_t i = 16;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) ++i, ++digits;
  if (digits == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != '-') return false;
  ++i;
  digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) ++i, ++digits;
  return digits > 0 && i == text.size();
}

std::string workoutIdFor(const TimePoint& start, int deviceNr, int attempt) {
  // "20240305T070005" from the ISO form, with a dash for the T.
  std::string stamp = boost::posix_time::to_iso_string(start).substr(0, 15);
  stamp[8] = '-';
  std::string id = stamp + "-" + std::to_string(deviceNr);
  if (attempt > 1) id += "-" + std::to_string(attempt);
  return id;
}

std::string WorkoutFolder::pathOf(const std::string& id) const {
  return (fs::u8path(folder_) / fs::u8path(id + kWorkoutFileExtension)).u8string();
}

std::vector<WorkoutFile> WorkoutFolder::files() const {
  std::vector<WorkoutFile> found;
  std::error_code code;
  fs::directory_iterator it(fs::u8path(folder_), code);
  if (code) return found;
  const std::string extension = kWorkoutFileExtension;
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) break;
    const std::string name = it->path().filename().u8string();
    if (name.size() <= extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
      continue;
    }
    const std::string id = name.substr(0, name.size() - extension.size());
    std::error_code entryCode;
    // Only plain files of our own naming; a link or a folder of that name is not ours.
    if (!isWorkoutId(id) || !it->is_regular_file(entryCode) || it->is_symlink(entryCode)) continue;
    const std::uintmax_t bytes = it->file_size(entryCode);
    if (entryCode) continue;
    found.push_back({id, it->path().u8string(), bytes});
  }
  std::sort(found.begin(), found.end(),
            [](const WorkoutFile& a, const WorkoutFile& b) { return a.id < b.id; });
  return found;
}

std::vector<WorkoutFile> WorkoutFolder::workoutFiles() const {
  std::vector<WorkoutFile> found;
  const std::string magic = std::string(kFormatMagic) + " ";
  for (WorkoutFile& file : files()) {
    if (file.bytes > kMaxWorkoutFileBytes) continue;
    std::ifstream in(fs::u8path(file.path), std::ios::binary);
    std::string start(magic.size(), '\0');
    if (!in.read(start.data(), static_cast<std::streamsize>(start.size())) || start != magic) {
      continue;
    }
    found.push_back(std::move(file));
  }
  return found;
}

std::optional<std::string> WorkoutFolder::find(const std::string& idOrLatest) const {
  const std::vector<WorkoutFile> all = files();
  if (idOrLatest == "latest") {
    if (all.empty()) return std::nullopt;
    return all.back().id;
  }
  if (!isWorkoutId(idOrLatest)) return std::nullopt;
  for (const WorkoutFile& file : all) {
    if (file.id == idOrLatest) return file.id;
  }
  return std::nullopt;
}

std::optional<std::string> readWholeFile(const std::string& path, std::uintmax_t maxBytes,
                                         std::string* error) {
  errno = 0;
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) {
    const int reason = errno;
    if (error)
      *error = std::string("cannot be opened: ") +
               (reason ? std::strerror(reason) : "the system gave no reason");
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxBytes) {
      if (error) *error = "too large";
      return std::nullopt;
    }
  }
  return text;
}

std::optional<Workout> WorkoutFolder::read(const std::string& id, std::string* error) const {
  const std::optional<std::string> listed = find(id);
  if (!listed) {
    if (error) *error = "no such workout";
    return std::nullopt;
  }
  std::string why;
  std::error_code code;
  const std::uintmax_t bytes = fs::file_size(fs::u8path(pathOf(*listed)), code);
  if (!code && bytes > kMaxWorkoutFileBytes) {
    if (error) *error = "workout " + *listed + ": too large";
    return std::nullopt;
  }
  const std::optional<std::string> text =
      readWholeFile(pathOf(*listed), kMaxWorkoutFileBytes, &why);
  if (!text) {
    if (error) *error = "workout " + *listed + ": " + why;
    return std::nullopt;
  }
  std::optional<Workout> workout = parseWorkout(*text, &why);
  if (!workout) {
    if (error) *error = "workout " + *listed + ": " + why;
    return std::nullopt;
  }
  workout->id = *listed;
  return workout;
}

WorkoutBrief briefOf(const Workout& workout, std::uintmax_t bytes) {
  WorkoutBrief brief;
  brief.id = workout.id;
  brief.deviceNr = workout.deviceNr;
  brief.model = workout.model;
  brief.serial = workout.serial;
  brief.start = workout.start;
  brief.workoutType = workout.workoutType;
  brief.distance = workout.distance();
  brief.durationSeconds = workout.durationSeconds();
  brief.strokes = workout.strokes.size();
  brief.finished = workout.finished;
  brief.closed = !workout.endReason.empty();
  if (!workout.strokes.empty()) brief.lastStrokeMs = workout.strokes.back().atMs;
  brief.averageHeartRate = totalsOf(workout, 0, workout.strokes.size()).averageHeartRate;
  brief.bytes = bytes;
  return brief;
}

std::vector<WorkoutBrief> WorkoutFolder::briefs() {
  const std::vector<WorkoutFile> all = files();
  std::vector<WorkoutBrief> out;
  std::lock_guard<std::mutex> lock(cacheMutex_);
  std::map<std::string, WorkoutBrief> kept;
  std::map<std::string, std::uintmax_t> refused;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const auto cached = cache_.find(it->id);
    if (cached != cache_.end() && cached->second.bytes == it->bytes) {
      out.push_back(cached->second);
    } else {
      // A file too large to be one of ours is never read, and one that failed is not read
      // again until its size changes: a listing costs a look at the folder, not its bytes.
      const auto failed = refused_.find(it->id);
      if (it->bytes > kMaxWorkoutFileBytes ||
          (failed != refused_.end() && failed->second == it->bytes)) {
        refused[it->id] = it->bytes;
        continue;
      }
      std::string error;
      const std::optional<std::string> text = readWholeFile(it->path, kMaxWorkoutFileBytes, &error);
      std::optional<Workout> workout =
          text ? parseWorkout(*text, &error) : std::optional<Workout>();
      if (!workout) {  // not readable: not listed
        refused[it->id] = it->bytes;
        continue;
      }
      workout->id = it->id;
      out.push_back(briefOf(*workout, it->bytes));
    }
    kept[it->id] = out.back();
  }
  cache_ = std::move(kept);
  refused_ = std::move(refused);
  return out;
}

}  // namespace kelvane::workouts
