#include "server/workout_pages.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "workouts/workout_export.h"
#include "workouts/workout_folder.h"
#include "workouts/workout_listing.h"

namespace kelvane {
namespace {

constexpr const char* kListPath = "/workouts";
constexpr const char* kFilePrefix = "/workouts/";

// How long a request for the list waits for a fresh one before the latest one made is
// answered: a slow disk or a folder being rowed into never holds the server thread longer.
constexpr std::chrono::milliseconds kFreshListingWait{250};

// Set once before the server starts, never freed.
upload::WorkoutDelivery* installedDelivery = nullptr;

// The list of folder's workouts, with each one's upload state and the uploads' notice where
// they are on (the delivery answers from any thread).
std::string listingOf(workouts::WorkoutFolder& folder) {
  const std::vector<workouts::WorkoutBrief> briefs = folder.briefs();
  if (!installedDelivery || !installedDelivery->uploadsOn()) return workouts::listingJson(briefs);
  std::map<std::string, std::string> states;
  for (const workouts::WorkoutBrief& brief : briefs) {
    states[brief.id] = installedDelivery->stateOf(brief.id);
  }
  return workouts::listingJson(briefs, &states, installedDelivery->uploadNotice());
}

// Makes the list of workouts on a thread of its own, each time one is asked for, so that
// reading the folder never runs on the server thread (where it would hold up every page's
// strokes). Asks that come while a list is being made are served by the next one.
class ListingMaker {
 public:
  explicit ListingMaker(const std::string& folder) : folder_(folder) {
    std::thread([this] { run(); }).detach();
  }

  // The list made after this call, if it is ready within wait; else the latest one made
  // (nullopt before the first).
  std::optional<std::string> listing(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = ++asked_;
    wanted_.notify_one();
    made_.wait_for(lock, wait, [&] { return done_ >= ticket; });
    return latest_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wanted_.wait(lock, [&] { return asked_ > done_; });
      const std::uint64_t serving = asked_;
      lock.unlock();
      std::string made;
      try {
        made = listingOf(folder_) + "\n";
      } catch (const std::exception&) {
        made = "{\"workouts\":[]}\n";
      }
      lock.lock();
      latest_ = std::move(made);
      done_ = serving;
      made_.notify_all();
    }
  }

  workouts::WorkoutFolder folder_;  // the maker's thread only
  std::mutex mutex_;                // guards asked_, done_ and latest_
  std::condition_variable wanted_;  // asked_ grew
  std::condition_variable made_;    // done_ grew
  std::uint64_t asked_ = 0;         // lists asked for (server thread)
  std::uint64_t done_ = 0;          // the asks the latest list answers (maker's thread)
  std::optional<std::string> latest_;
};

// Set once before the server starts, never freed (the server thread may answer until the
// process ends, and the maker's thread runs as long).
workouts::WorkoutFolder* installedFolder = nullptr;
constexpr const char* kUploadSuffix = "/upload";
ListingMaker* listingMaker = nullptr;

// A workout still being rowed grows: always asked again.
constexpr const char* kWorkoutCaching = "no-store";

WebAnswer answerUpload(const std::string& method, const std::string& id, bool marked) {
  if (method != "POST") {
    WebAnswer answer = plainTextAnswer(405, "Method Not Allowed");
    answer.headers.emplace_back("Allow", "POST");
    return answer;
  }
  if (!marked)
    return plainTextAnswer(403, "Forbidden: the upload is asked for from Kelvane's own pages");
  if (!workouts::isWorkoutId(id) || !installedFolder->find(id))
    return plainTextAnswer(404, "Not Found");
  if (!installedDelivery || !installedDelivery->uploadsOn()) {
    return plainTextAnswer(
        409, "Conflict: uploads are off (set intervalsAthleteId and intervalsApiKey)");
  }
  std::string why;
  if (!installedDelivery->requestUpload(id, &why)) return plainTextAnswer(409, "Conflict: " + why);
  WebAnswer answer = plainTextAnswer(202, "Accepted: the upload is queued");
  return answer;
}

// "/workouts/<id>": the workout's detail as JSON, for the workout view.
WebAnswer answerDetail(const std::string& method, const std::string& id) {
  if (!workouts::isWorkoutId(id) || !installedFolder->find(id))
    return plainTextAnswer(404, "Not Found");
  std::string error;
  const std::optional<workouts::Workout> workout = installedFolder->read(id, &error);
  if (!workout) return plainTextAnswer(404, "Not Found");
  const std::string uploadState = installedDelivery && installedDelivery->uploadsOn()
                                      ? installedDelivery->stateOf(id)
                                      : std::string();
  std::string detail;
  try {
    detail = workouts::workoutDetailJson(*workout, uploadState) + "\n";
  } catch (const std::exception& failure) {
    // A damaged file fails its own answer only; the server serves on.
    return plainTextAnswer(422, std::string("Unprocessable Content: ") + failure.what());
  }
  return contentAnswer(method, "application/json", std::move(detail), kWorkoutCaching);
}

}  // namespace

void installWorkoutDelivery(upload::WorkoutDelivery* delivery) {
  if (!installedDelivery) installedDelivery = delivery;
}

void installWorkoutPages(const std::string& folder) {
  if (installedFolder || folder.empty()) return;
  installedFolder = new workouts::WorkoutFolder(folder);
  listingMaker = new ListingMaker(folder);
}

std::optional<WebAnswer> answerWorkoutRequest(const std::string& method, const std::string& path,
                                              bool marked) {
  const bool list = path == kListPath;
  const bool file = path.rfind(kFilePrefix, 0) == 0;
  if (!list && !file) return std::nullopt;
  if (!installedFolder) return plainTextAnswer(404, "Not Found: the workout log is off");
  const std::size_t suffix = path.size() - std::string(kUploadSuffix).size();
  if (file && path.size() > std::string(kFilePrefix).size() + 6 &&
      path.compare(suffix, std::string::npos, kUploadSuffix) == 0) {
    return answerUpload(
        method,
        path.substr(std::string(kFilePrefix).size(), suffix - std::string(kFilePrefix).size()),
        marked);
  }
  if (method != "GET" && method != "HEAD") {
    WebAnswer answer = plainTextAnswer(405, "Method Not Allowed");
    answer.headers.emplace_back("Allow", "GET, HEAD");
    return answer;
  }
  if (list) {
    std::optional<std::string> listing = listingMaker->listing(kFreshListingWait);
    if (!listing) {
      WebAnswer answer =
          plainTextAnswer(503, "Service Unavailable: the list of workouts is being made");
      answer.headers.emplace_back("Retry-After", "1");
      return answer;
    }
    return contentAnswer(method, "application/json", std::move(*listing), kWorkoutCaching);
  }
  // "/workouts/<id>.<format>" or "/workouts/<id>": the id must be one the index lists;
  // nothing of the path is ever used as a file name.
  const std::string name = path.substr(std::string(kFilePrefix).size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return answerDetail(method, name);
  const std::optional<workouts::ExportFormat> format =
      workouts::exportFormatNamed(name.substr(dot + 1));
  const std::string id = name.substr(0, dot);
  if (!format || !workouts::isWorkoutId(id) || !installedFolder->find(id))
    return plainTextAnswer(404, "Not Found");
  std::string error;
  const std::optional<workouts::Workout> workout = installedFolder->read(id, &error);
  if (!workout) return plainTextAnswer(404, "Not Found");
  std::string exported;
  try {
    exported = workouts::exportWorkout(*workout, *format);
  } catch (const std::exception& failure) {
    // A damaged file fails its own export only; the server serves on.
    return plainTextAnswer(422, std::string("Unprocessable Content: ") + failure.what());
  }
  WebAnswer answer =
      contentAnswer(method, workouts::contentTypeOf(*format), std::move(exported), kWorkoutCaching);
  answer.headers.emplace_back(
      "Content-Disposition",
      "attachment; filename=\"" + workouts::downloadNameOf(id, *format) + "\"");
  return answer;
}

}  // namespace kelvane
