// The kept workouts over plain HTTP, behind the pages' Host and Origin rules: GET /workouts
// (the list as JSON), GET /workouts/<id> (one workout's detail as JSON, with its average
// force curve: workouts/workout_listing.h) and GET /workouts/<id>.fit, .tcx or .csv (the
// file, offered for download); POST /workouts/<id>/upload (marked requests only: see
// answerWebRequest) asks for the workout's upload now. A request's path reaches a file only as an
// id the workout folder's index lists (workouts/workout_folder.h); anything else is 404.
//
// The folder is installed once at start-up, before the server starts; answers come on the
// server thread, but the list is made on a thread of its own (the server thread waits for a
// fresh one a moment only, else answers the latest). A workout that cannot be exported is
// answered 422 with the reason; the server serves on.
#pragma once

#include <optional>
#include <string>

#include "server/web_pages.h"
#include "upload/workout_delivery.h"

namespace kelvane {

// Serves the workouts kept in folder (empty: none are served; /workouts then answers 404).
void installWorkoutPages(const std::string& folder);
// Where finished workouts go: the list then tells each one's upload state and the notice of
// stopped uploads, and the upload action works. Installed once before the server starts.
void installWorkoutDelivery(upload::WorkoutDelivery* delivery);

// The answer to method on path (without its query) when path is one of the workouts'
// addresses; nullopt for every other path.
std::optional<WebAnswer> answerWorkoutRequest(const std::string& method, const std::string& path,
                                              bool marked = false);

}  // namespace kelvane
