// The dashboard's pages over plain HTTP on the WebSocket port: the files of the web folder,
// built into the program (server/CMakeLists.txt embeds them), answered by exact path.
//
// No part of a request ever names a file: the path is looked up in the fixed table and
// nothing else is read. Pure functions over constant data; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "service/connection_policy.h"
#include "service/endpoint_config.h"
#include "service/monitor_identities.h"

namespace kelvane {

// One embedded file, served at `path` ("/" + its name in the web folder).
struct WebFile {
  const char* path;
  const char* contentType;
  const unsigned char* data;
  std::size_t size;
};

// Every embedded file (generated at build time).
const std::vector<WebFile>& embeddedWebFiles();

// What the server answers a plain HTTP request.
struct WebAnswer {
  int status = 404;
  std::string body;
  // Headers beside Content-Length (which the endpoint sets from the body), in order.
  std::vector<std::pair<std::string, std::string>> headers;
  // HEAD: the headers of the GET answer, Content-Length included, and no body.
  bool headOnly = false;
  std::size_t contentLength = 0;
};

// A plain-text answer: text and a line end, not to be sniffed as anything else.
WebAnswer plainTextAnswer(int status, const std::string& text);
// A 200 answer to GET or HEAD (headers only) with body as type, not to be sniffed, with
// cacheControl as its Cache-Control.
WebAnswer contentAnswer(const std::string& method, const std::string& type, std::string body,
                        const char* cacheControl);

// The answer to method on resource (the request target, query included): GET or HEAD of
// "/" (the dashboard), "/race" (the race view) or of an embedded file's path gives it (the
// client's module, its declarations and verify-summary with Access-Control-Allow-Origin: *);
// another method there gives 405 with Allow; "/pm3" without an upgrade gives 426; every other path
// 404. The query is ignored; the path is compared byte for byte, so "/../", "%2e" and the like are
// 404.
// marked: the request carries the header X-Kelvane-Request, which only a page of an allowed
// origin can send (another site's would need a CORS preflight, which is never answered): the
// workouts' POST actions take only marked requests. identities (when given) answers
// GET /monitors (server/monitor_pages.h).
WebAnswer answerWebRequest(const std::string& method, const std::string& resource,
                           bool marked = false, const MonitorIdentities* identities = nullptr);

// The answer to a request that policy refuses (its Host or Origin, checkRequest): 403.
WebAnswer refusedWebRequest();

// The endpoint's HTTP handler: a request whose Host or Origin policy does not let in gets 403
// (the reason goes to the endpoint's error log), as a WebSocket handshake would; any other is
// answered with answerWebRequest.
void serveWebRequest(Endpoint& endpoint, const ConnectionHandle& connection,
                     const ConnectionPolicy& policy, const MonitorIdentities* identities);
void serveWebRequest(Endpoint& endpoint, const ConnectionHandle& connection,
                     const ConnectionPolicy& policy);

}  // namespace kelvane
