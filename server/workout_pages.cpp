#include "server/workout_pages.h"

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

}  // namespace

void installWorkoutPages(const std::string& folder) {
  if (installedFolder || folder.empty()) return;
  installedFolder = new workouts::WorkoutFolder(folder);
}

std::optional<WebAnswer> answerWorkoutRequest(const std::string& method, const std::string& path) {
  const bool list = path == kListPath;
  const bool file = path.rfind(kFilePrefix, 0) == 0;
  if (!list && !file) return std::nullopt;
  if (!installedFolder) return text(404, "Not Found: the workout log is off");
  if (method != "GET" && method != "HEAD") {
    WebAnswer answer = text(405, "Method Not Allowed");
    answer.headers.emplace_back("Allow", "GET, HEAD");
    return answer;
  }
  if (list) {
    return content(method, "application/json",
                   workouts::listingJson(installedFolder->briefs()) + "\n");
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
