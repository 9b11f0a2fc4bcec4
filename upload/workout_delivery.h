// WorkoutDelivery: takes each workout the log has closed to where the rower keeps workouts,
// on a thread of its own (the data thread only hands the id over):
//
// - the sync folder, where set: the workout's FIT (and TCX, where asked) copied in whole
//   under kelvane-<id>.fit, never overwriting (upload/new_file.h);
// - intervals.icu, where an athlete id and an API key are set: the FIT uploaded
//   (upload/intervals_service.h). An upload that fails for now (no connection, 429, 5xx)
//   waits in upload/upload_states.h's folder and is tried again with a growing pause (the
//   service's Retry-After where it gives one), also after a restart; one that is done is
//   never sent again. A refused key (401, 403) stops every upload with one log line and a
//   notice (uploadNotice) until the program starts again with a new key.
//
// The API key is never written to the log or to any text this class gives out.
//
// Threads: workoutEnded, requestUpload, stateOf and uploadNotice may be called from any
// thread; start and the destructor from the owner's. uploadNow runs on the caller's thread
// (the command line, with no delivery thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "upload/intervals_service.h"
#include "upload/upload_states.h"
#include "workouts/workout_folder.h"

namespace kelvane::upload {

struct DeliverySettings {
  std::string workoutFolder;
  std::string syncFolder;      // empty: no sync folder
  bool syncTcx = false;        // the TCX beside the FIT
  IntervalsAccount intervals;  // uploads are on when it is complete
  // The pause after the first failed attempt, doubled after each next one up to the longest.
  std::chrono::milliseconds firstRetry = std::chrono::seconds(30);
  std::chrono::milliseconds longestRetry = std::chrono::hours(1);
};

// The folder of the upload states: uploads/ in the workout folder.
std::string uploadStateFolder(const std::string& workoutFolder);

class WorkoutDelivery {
 public:
  WorkoutDelivery(DeliverySettings settings, std::ostream& log);
  ~WorkoutDelivery();
  WorkoutDelivery(const WorkoutDelivery&) = delete;
  WorkoutDelivery& operator=(const WorkoutDelivery&) = delete;

  // Starts the thread; the uploads that waited when the program last ended go first.
  void start();
  bool uploadsOn() const { return settings_.intervals.complete(); }

  // The log closed workout id: copied and uploaded (never blocks).
  void workoutEnded(const std::string& id);
  // Uploads id again by hand (the panel's button): queued at once unless it is uploaded.
  // False with *why set when it is not taken.
  bool requestUpload(const std::string& id, std::string* why);

  // Uploads id now on this thread and says how it went in *message (the command line).
  bool uploadNow(const std::string& id, std::string* message);

  // "uploaded", "queued", "refused", "uploading" or "" (nothing known) for id.
  std::string stateOf(const std::string& id) const;
  // Why uploads stopped (the refused key), or empty.
  std::string uploadNotice() const;

 private:
  enum class Attempt { Done, Wait, Stop };
  void run();
  void copyToSyncFolder(const std::string& id);
  // One attempt at id's upload: its state is written; Stop when the key is refused.
  Attempt attemptUpload(const std::string& id, std::string* message);
  void writeLog(const std::string& line);
  static std::int64_t nowUnix();

  DeliverySettings settings_;
  std::ostream& log_;
  workouts::WorkoutFolder folder_;
  UploadStates states_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> ended_;                // waiting to be copied and uploaded
  std::map<std::string, std::int64_t> waiting_;  // queued uploads and when they are due
  std::string uploading_;                        // the upload on its way now
  std::string notice_;                           // uploads stopped
  bool stopping_ = false;
  std::thread thread_;
  std::mutex logMutex_;
};

}  // namespace kelvane::upload
