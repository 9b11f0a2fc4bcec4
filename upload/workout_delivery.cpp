#include "upload/workout_delivery.h"

#include <algorithm>
#include <filesystem>

#include "upload/http_post.h"
#include "upload/new_file.h"
#include "workouts/fit_file.h"
#include "workouts/private_file.h"
#include "workouts/workout_export.h"

namespace kelvane::upload {
namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string uploadStateFolder(const std::string& workoutFolder) {
  return (std::filesystem::u8path(workoutFolder) / "uploads").u8string();
}

WorkoutDelivery::WorkoutDelivery(DeliverySettings settings, std::ostream& log)
    : settings_(std::move(settings)),
      log_(log),
      folder_(settings_.workoutFolder),
      states_(uploadStateFolder(settings_.workoutFolder)) {}

WorkoutDelivery::~WorkoutDelivery() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::int64_t WorkoutDelivery::nowUnix() {
  return nowMs() / 1000;
}

void WorkoutDelivery::writeLog(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex_);
  log_ << line + "\n" << std::flush;
}

void WorkoutDelivery::start() {
  if (uploadsOn()) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = nowMs();
    for (const std::string& id : states_.queued()) {
      const std::optional<UploadState> state = states_.read(id);
      waiting_[id] = std::max(now, state ? state->nextTryUnix * 1000 : now);
    }
    if (!waiting_.empty()) {
      writeLog("Upload: " + std::to_string(waiting_.size()) + " workout" +
               (waiting_.size() == 1 ? "" : "s") + " waiting for " + kIntervalsName +
               " from before");
    }
  }
  thread_ = std::thread([this] { run(); });
}

void WorkoutDelivery::workoutEnded(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_.push_back(id);
  }
  wake_.notify_all();
}

bool WorkoutDelivery::requestUpload(const std::string& id, std::string* why) {
  if (!uploadsOn()) {
    *why = "uploads are off (set intervalsAthleteId and intervalsApiKey)";
    return false;
  }
  if (!folder_.find(id) || folder_.find(id) != id) {
    *why = "no such workout";
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!notice_.empty()) {
    *why = notice_;
    return false;
  }
  const std::optional<UploadState> state = states_.read(id);
  if (state && state->stage == UploadStage::Uploaded) {
    *why = "already uploaded";
    return false;
  }
  UploadState queued;
  queued.attempts = state ? state->attempts : 0;
  queued.nextTryUnix = nowUnix();
  std::string error;
  if (!states_.write(id, queued, &error)) {
    *why = "cannot keep the upload: " + error;
    return false;
  }
  waiting_[id] = nowMs();
  lock.unlock();
  wake_.notify_all();
  return true;
}

std::string WorkoutDelivery::stateOf(const std::string& id) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uploading_ == id) return "uploading";
  }
  const std::optional<UploadState> state = states_.read(id);
  return state ? stageName(state->stage) : "";
}

std::string WorkoutDelivery::uploadNotice() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notice_;
}

void WorkoutDelivery::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (!ended_.empty()) {
      const std::string id = ended_.front();
      ended_.pop_front();
      lock.unlock();
      copyToSyncFolder(id);
      bool queue = false;
      if (uploadsOn() && !states_.read(id)) {
        UploadState state;
        state.nextTryUnix = nowUnix();
        std::string error;
        queue = states_.write(id, state, &error);
        if (!queue) writeLog("Upload: cannot keep the upload of workout " + id + ": " + error);
      }
      lock.lock();
      if (queue) waiting_[id] = nowMs();
      continue;
    }
    // The upload due first, unless uploads stopped.
    auto due = waiting_.end();
    if (notice_.empty()) {
      due = std::min_element(waiting_.begin(), waiting_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
    }
    if (due == waiting_.end()) {
      wake_.wait(lock);
      continue;
    }
    if (due->second > nowMs()) {
      wake_.wait_for(lock, std::chrono::milliseconds(due->second - nowMs()));
      continue;
    }
    const std::string id = due->first;
    waiting_.erase(due);
    uploading_ = id;
    lock.unlock();
    std::string message;
    attemptUpload(id, &message);
    lock.lock();
    uploading_.clear();
  }
}

void WorkoutDelivery::copyToSyncFolder(const std::string& id) {
  if (settings_.syncFolder.empty()) return;
  std::string error;
  const std::optional<workouts::Workout> workout = folder_.read(id, &error);
  if (!workout) {
    writeLog("Sync folder: cannot read workout " + id + ": " + error);
    return;
  }
  if (!workouts::makePrivateFolder(settings_.syncFolder, &error)) {
    writeLog("Sync folder: cannot make " + settings_.syncFolder + ": " + error);
    return;
  }
  std::vector<workouts::ExportFormat> formats = {workouts::ExportFormat::Fit};
  if (settings_.syncTcx) formats.push_back(workouts::ExportFormat::Tcx);
  for (const workouts::ExportFormat format : formats) {
    const std::string name = workouts::downloadNameOf(id, format);
    const std::string path =
        (std::filesystem::u8path(settings_.syncFolder) / std::filesystem::u8path(name)).u8string();
    switch (writeNewFile(path, workouts::exportWorkout(*workout, format), &error)) {
      case NewFileResult::Written: writeLog("Sync folder: " + path + " written"); break;
      case NewFileResult::Exists:
        writeLog("Sync folder: " + path + " is there already (left as it is)");
        break;
      case NewFileResult::Failed: writeLog("Sync folder: cannot write " + error); break;
    }
  }
}

WorkoutDelivery::Attempt WorkoutDelivery::attemptUpload(const std::string& id,
                                                        std::string* message) {
  const std::optional<UploadState> before = states_.read(id);
  if (before && before->stage == UploadStage::Uploaded) {
    *message = "workout " + id + " is uploaded already" +
               (before->detail.empty() ? "" : " (activity " + before->detail + ")");
    return Attempt::Done;
  }
  std::string error;
  const std::optional<workouts::Workout> workout = folder_.read(id, &error);
  if (!workout) {
    UploadState refused{UploadStage::Refused, before ? before->attempts : 0, 0,
                        "the workout cannot be read"};
    states_.write(id, refused, &error);
    *message = "workout " + id + " cannot be read";
    writeLog("Upload: " + *message);
    return Attempt::Done;
  }
  const HttpAnswer answer =
      httpPost(intervalsUploadRequest(settings_.intervals, id, workouts::fitFileOf(*workout)));
  const UploadResult result = uploadResultOf(answer);
  UploadState state;
  state.attempts = (before ? before->attempts : 0) + 1;
  switch (result.outcome) {
    case UploadOutcome::Uploaded:
      state.stage = UploadStage::Uploaded;
      state.detail = result.activityId;
      if (!states_.write(id, state, &error)) {
        writeLog("Upload: cannot note the upload of workout " + id + ": " + error);
      }
      *message = "workout " + id + " uploaded to " + kIntervalsName +
                 (result.activityId.empty() ? "" : " (activity " + result.activityId + ")");
      writeLog("Upload: " + *message);
      return Attempt::Done;
    case UploadOutcome::TryLater: {
      const int doublings = std::min(state.attempts - 1, 20);
      std::int64_t waitMs = std::min<std::int64_t>(settings_.firstRetry.count() << doublings,
                                                   settings_.longestRetry.count());
      if (result.retryAfterSeconds) {
        waitMs = std::min<std::int64_t>(std::int64_t(*result.retryAfterSeconds) * 1000,
                                        std::chrono::milliseconds(std::chrono::hours(24)).count());
      }
      const std::int64_t dueMs = nowMs() + waitMs;
      state.stage = UploadStage::Queued;
      state.nextTryUnix = (dueMs + 999) / 1000;
      state.detail = result.why;
      states_.write(id, state, &error);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_[id] = dueMs;
      }
      *message = "workout " + id + " not uploaded to " + kIntervalsName + " (" + result.why +
                 "); trying again in " + std::to_string((waitMs + 999) / 1000) + " s";
      writeLog("Upload: " + *message);
      return Attempt::Wait;
    }
    case UploadOutcome::Unauthorised: {
      // The attempt does not count: the upload waits for a key that is taken.
      state.attempts = before ? before->attempts : 0;
      state.stage = UploadStage::Queued;
      state.nextTryUnix = nowUnix();
      state.detail = result.why;
      states_.write(id, state, &error);
      const std::string notice = std::string(kIntervalsName) + " refused the API key (" +
                                 result.why +
                                 "): uploads stopped; set intervalsApiKey and intervalsAthleteId "
                                 "again and restart Kelvane";
      bool first = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        first = notice_.empty();
        notice_ = notice;
        waiting_[id] = nowMs();
      }
      *message = notice;
      if (first) writeLog("Upload: " + notice);
      return Attempt::Stop;
    }
    case UploadOutcome::Refused:
      state.stage = UploadStage::Refused;
      state.detail = result.why;
      states_.write(id, state, &error);
      *message = "workout " + id + " refused by " + kIntervalsName + " (" + result.why + ")";
      writeLog("Upload: " + *message);
      return Attempt::Done;
  }
  return Attempt::Done;
}

bool WorkoutDelivery::uploadNow(const std::string& id, std::string* message) {
  if (!uploadsOn()) {
    *message = "uploads are off: set intervalsAthleteId and intervalsApiKey";
    return false;
  }
  return attemptUpload(id, message) == Attempt::Done &&
         states_.read(id).value_or(UploadState{}).stage == UploadStage::Uploaded;
}

}  // namespace kelvane::upload
