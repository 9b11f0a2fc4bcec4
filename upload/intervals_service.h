// intervals.icu as the upload speaks to it (its public API): a finished workout's FIT posted
// as multipart/form-data (the part "file") to /api/v1/athlete/<athlete id>/activities, with
// HTTP basic authentication whose user name is "API_KEY" and whose password is the athlete's
// personal API key; the workout's id goes along as external_id. What the answer means for
// the upload: done, try again later, stop (the key is refused) or give this one up.
//
// Pure functions; safe from any thread. The key is never part of a text made here other than
// the request's password.
#pragma once

#include <optional>
#include <string>

#include "upload/http_post.h"

namespace kelvane::upload {

inline constexpr const char* kIntervalsDefaultUrl = "https://intervals.icu";
inline constexpr const char* kIntervalsUser = "API_KEY";
inline constexpr const char* kIntervalsName = "intervals.icu";

struct IntervalsAccount {
  std::string athleteId;  // "i12345" (or "0": the key's own athlete)
  std::string apiKey;
  std::string url = kIntervalsDefaultUrl;  // the service's address, without a path

  bool complete() const { return !athleteId.empty() && !apiKey.empty(); }
};

// An athlete id as the service writes them: letters and digits, at most 32.
bool isAthleteId(const std::string& text);
// An address the upload may post to: https:// and a host (http:// only to this machine:
// 127.0.0.1, localhost, [::1], for a stand-in), no user name or password in it, no white
// space; a path, query or fragment are refused (the path is the API's).
bool isServiceUrl(const std::string& text);

// The request that uploads fit (the workout workoutId as a FIT file).
HttpPost intervalsUploadRequest(const IntervalsAccount& account, const std::string& workoutId,
                                const std::string& fit);

enum class UploadOutcome {
  Uploaded,      // 2xx: the service has the activity
  TryLater,      // no answer, 429, 5xx: the upload waits and is tried again
  Unauthorised,  // 401, 403: the key (or the athlete id) is refused; uploads stop
  Refused,       // any other answer: the service will not take this file; it is not retried
};

struct UploadResult {
  UploadOutcome outcome = UploadOutcome::TryLater;
  std::string activityId;                // from a 2xx answer's "id", where it gives one
  std::optional<int> retryAfterSeconds;  // from a 429 or 503
  std::string why;                       // for the log: the status, or the client's error
};

UploadResult uploadResultOf(const HttpAnswer& answer);

}  // namespace kelvane::upload
