// One HTTP POST with basic authentication, as the upload sends it: the platform's client
// (posix/: libcurl with its TLS; win32/: WinHTTP, TLS from the system) sends it and waits for
// the answer. Certificates are checked; redirects are not followed (credentials go only where
// they were meant to).
//
// The password is never part of an error text, a log line or anything the answer returns.
//
// Blocking; safe from any thread (each call is independent).
#pragma once

#include <optional>
#include <string>

namespace kelvane::upload {

struct HttpPost {
  std::string url;  // http:// or https://, with its query
  std::string user;
  std::string password;
  std::string contentType;
  std::string body;
  int timeoutSeconds = 60;  // for the whole exchange
};

struct HttpAnswer {
  int status = 0;                        // the HTTP status; 0: no answer (error says why)
  std::string body;                      // at most 64 KiB of it
  std::optional<int> retryAfterSeconds;  // a Retry-After in seconds, where given
  std::string error;                     // why there was no answer
};

HttpAnswer httpPost(const HttpPost& post);

// The seconds of a Retry-After header's value (delta-seconds only); nullopt else.
std::optional<int> retryAfterSeconds(const std::string& value);

}  // namespace kelvane::upload
