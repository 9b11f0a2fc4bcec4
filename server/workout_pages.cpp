#include "server/workout_pages.h"

#include <map>
#include <memory>

#include "workouts/workout_export.h"
#include "workouts/workout_folder.h"
#include "workouts/workout_listing.h"

namespace kelvane {
namespace {

constexpr const char* kListPath = "/workouts";
constexpr const char* kFilePrefix = "/workouts/";

// Set once before the server starts, never freed (the server thread may answer until the
// process ends).
workouts::WorkoutFolder* installedFolder = nullptr;
upload::WorkoutDelivery* installedDelivery = nullptr;
constexpr const char* kUploadSuffix = "/upload";

WebAnswer text(int status, const std::string& body) {
  WebAnswer answer;
  answer.status = status;
  answer.body = body + "\n";
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                    {"X-Content-Type-Options", "nosniff"}};
  return answer;
}

WebAnswer content(const std::string& method, const std::string& type, std::string body) {
  WebAnswer answer;
  answer.status = 200;
  answer.headers = {{"Content-Type", type},
                    {"X-Content-Type-Options", "nosniff"},
                    // A workout still being rowed grows: always asked again.
                    {"Cache-Control", "no-store"}};
  answer.contentLength = body.size();
  if (method == "HEAD") {
    answer.headOnly = true;
  } else {
    answer.body = std::move(body);
  }
  return answer;
}

// The list, with each workout's upload state and the uploads' notice where they are on.
std::string listing() {
  const std::vector<workouts::WorkoutBrief> briefs = installedFolder->briefs();
  if (!installedDelivery || !installedDelivery->uploadsOn()) return workouts::listingJson(briefs);
  std::map<std::string, std::string> states;
  for (const workouts::WorkoutBrief& brief : briefs) {
    states[brief.id] = installedDelivery->stateOf(brief.id);
  }
  return workouts::listingJson(briefs, &states, installedDelivery->uploadNotice());
}

WebAnswer answerUpload(const std::string& method, const std::string& id, bool marked) {
  if (method != "POST") {
    WebAnswer answer = text(405, "Method Not Allowed");
    answer.headers.emplace_back("Allow", "POST");
    return answer;
  }
  if (!marked) return text(403, "Forbidden: the upload is asked for from Kelvane's own pages");
  if (!workouts::isWorkoutId(id) || !installedFolder->find(id)) return text(404, "Not Found");
  if (!installedDelivery || !installedDelivery->uploadsOn()) {
    return text(409, "Conflict: uploads are off (set intervalsAthleteId and intervalsApiKey)");
  }
  std::string why;
  if (!installedDelivery->requestUpload(id, &why)) return text(409, "Conflict: " + why);
  WebAnswer answer = text(202, "Accepted: the upload is queued");
  return answer;
}

}  // namespace

void installWorkoutDelivery(upload::WorkoutDelivery* delivery) {
  if (!installedDelivery) installedDelivery = delivery;
}

void installWorkoutPages(const std::string& folder) {
  if (installedFolder || folder.empty()) return;
  installedFolder = new workouts::WorkoutFolder(folder);
}

std::optional<WebAnswer> answerWorkoutRequest(const std::string& method, const std::string& path,
                                              bool marked) {
  const bool list = path == kListPath;
  const bool file = path.rfind(kFilePrefix, 0) == 0;
  if (!list && !file) return std::nullopt;
  if (!installedFolder) return text(404, "Not Found: the workout log is off");
  const std::size_t suffix = path.size() - std::string(kUploadSuffix).size();
  if (file && path.size() > std::string(kFilePrefix).size() + 6 &&
      path.compare(suffix, std::string::npos, kUploadSuffix) == 0) {
    return answerUpload(
        method,
        path.substr(std::string(kFilePrefix).size(), suffix - std::string(kFilePrefix).size()),
        marked);
  }
  if (method != "GET" && method != "HEAD") {
    WebAnswer answer = text(405, "Method Not Allowed");
    answer.headers.emplace_back("Allow", "GET, HEAD");
    return answer;
  }
  if (list) {
    return content(method, "application/json", listing() + "\n");
  }
  // "/workouts/<id>.<format>": the id must be one the index lists; nothing of the path is
  // ever used as a file name.
  const std::string name = path.substr(std::string(kFilePrefix).size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return text(404, "Not Found");
  const std::optional<workouts::ExportFormat> format =
      workouts::exportFormatNamed(name.substr(dot + 1));
  const std::string id = name.substr(0, dot);
  if (!format || !workouts::isWorkoutId(id) || !installedFolder->find(id))
    return text(404, "Not Found");
  std::string error;
  const std::optional<workouts::Workout> workout = installedFolder->read(id, &error);
  if (!workout) return text(404, "Not Found");
  WebAnswer answer =
      content(method, workouts::contentTypeOf(*format), workouts::exportWorkout(*workout, *format));
  answer.headers.emplace_back(
      "Content-Disposition",
      "attachment; filename=\"" + workouts::downloadNameOf(id, *format) + "\"");
  return answer;
}

}  // namespace kelvane
