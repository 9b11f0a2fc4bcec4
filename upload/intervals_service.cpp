#include "upload/intervals_service.h"

#include <json/reader.h>
#include <json/value.h>

#include <cctype>
#include <memory>
#include <random>

#include "workouts/workout_export.h"

namespace kelvane::upload {
namespace {

bool isAlphanumeric(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// A multipart boundary that the file does not contain.
std::string boundaryFor(const std::string& content) {
  std::random_device random;
  for (;;) {
    std::string boundary = "kelvane-";
    for (int i = 0; i < 4; ++i) {
      char word[16];
      std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(random()));
      boundary += word;
    }
    if (content.find(boundary) == std::string::npos) return boundary;
  }
}

std::string activityIdOf(const std::string& body) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string ignored;
  if (!reader->parse(body.data(), body.data() + body.size(), &value, &ignored) ||
      !value.isObject()) {
    return std::string();
  }
  const Json::Value& id = value["id"];
  if (id.isString()) return id.asString();
  if (id.isIntegral()) return std::to_string(id.asLargestInt());
  return std::string();
}

}  // namespace

bool isAthleteId(const std::string& text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text) {
    if (!isAlphanumeric(c)) return false;
  }
  return true;
}

bool isServiceUrl(const std::string& text) {
  std::size_t hostStart = 0;
  bool plain = false;
  if (text.rfind("https://", 0) == 0) {
    hostStart = 8;
  } else if (text.rfind("http://", 0) == 0) {
    hostStart = 7;
    plain = true;
  } else {
    return false;
  }
  const std::string host = text.substr(hostStart);
  // The key goes in every request: in the clear only to this machine (a test's stand-in).
  if (plain) {
    const std::string name = host.substr(
        0, host.rfind(':') == std::string::npos || host.back() == ']' ? std::string::npos
                                                                      : host.rfind(':'));
    if (name != "127.0.0.1" && name != "localhost" && name != "[::1]") return false;
  }
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    // Host names, IPv4, [IPv6] and a port: nothing that starts a path, query, fragment or
    // user name.
    if (!(isAlphanumeric(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
      return false;
  }
  return true;
}

HttpPost intervalsUploadRequest(const IntervalsAccount& account, const std::string& workoutId,
                                const std::string& fit) {
  HttpPost post;
  std::string base = account.url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The workout id is letters, digits and '-' (workouts/workout_folder.h): safe in a query.
  post.url = base + "/api/v1/athlete/" + account.athleteId + "/activities?name=Indoor%20rowing" +
             "&external_id=kelvane-" + workoutId;
  post.user = kIntervalsUser;
  post.password = account.apiKey;
  const std::string boundary = boundaryFor(fit);
  post.contentType = "multipart/form-data; boundary=" + boundary;
  post.body = "--" + boundary +
              "\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"" +
              workouts::downloadNameOf(workoutId, workouts::ExportFormat::Fit) +
              "\"\r\n"
              "Content-Type: application/vnd.ant.fit\r\n\r\n" +
              fit + "\r\n--" + boundary + "--\r\n";
  return post;
}

UploadResult uploadResultOf(const HttpAnswer& answer) {
  UploadResult result;
  if (answer.status == 0) {
    result.why = "no answer: " + answer.error;
    return result;
  }
  result.why = "HTTP " + std::to_string(answer.status);
  if (answer.status >= 200 && answer.status < 300) {
    result.outcome = UploadOutcome::Uploaded;
    result.activityId = activityIdOf(answer.body);
  } else if (answer.status == 401 || answer.status == 403) {
    result.outcome = UploadOutcome::Unauthorised;
  } else if (answer.status == 429 || answer.status == 408 || answer.status >= 500) {
    result.outcome = UploadOutcome::TryLater;
    result.retryAfterSeconds = answer.retryAfterSeconds;
  } else {
    result.outcome = UploadOutcome::Refused;
  }
  return result;
}

}  // namespace kelvane::upload
