#include "server/web_pages.h"

#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "server/monitor_pages.h"
#include "server/race_pages.h"
#include "server/workout_pages.h"
#include "service/wire/message_types.h"

namespace kelvane {
namespace {

constexpr const char* kWebSocketResource = kelvane::kPm3Resource;
constexpr const char* kAllowedMethods = "GET, HEAD";

// The pages with an address of their own; their files' names are not second addresses.
struct PageAddress {
  const char* path;
  const char* file;
};
constexpr PageAddress kPages[] = {{"/", "/index.html"}, {"/race", "/race.html"}};

// The client's module and what goes with it, which pages of other sites may load from here.
constexpr const char* kSharedFiles[] = {"/kelvane-client.js", "/kelvane-client.d.ts",
                                        "/verify-summary.js", "/verify-summary.d.ts"};

const WebFile* findFile(const std::string& path) {
  std::string wanted = path;
  for (const PageAddress& page : kPages) {
    if (path == page.file) return nullptr;
    if (path == page.path) wanted = page.file;
  }
  for (const WebFile& file : embeddedWebFiles()) {
    if (wanted == file.path) return &file;
  }
  return nullptr;
}

bool sharedWithOtherSites(const WebFile& file) {
  for (const char* path : kSharedFiles) {
    if (std::strcmp(file.path, path) == 0) return true;
  }
  return false;
}

}  // namespace

WebAnswer plainTextAnswer(int status, const std::string& text) {
  WebAnswer answer;
  answer.status = status;
  answer.body = text + "\n";
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                    {"X-Content-Type-Options", "nosniff"}};
  return answer;
}

WebAnswer contentAnswer(const std::string& method, const std::string& type, std::string body,
                        const char* cacheControl) {
  WebAnswer answer;
  answer.status = 200;
  answer.headers = {{"Content-Type", type},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Cache-Control", cacheControl}};
  answer.contentLength = body.size();
  if (method == "HEAD") {
    answer.headOnly = true;
  } else {
    answer.body = std::move(body);
  }
  return answer;
}

WebAnswer answerWebRequest(const std::string& method, const std::string& resource, bool marked,
                           const MonitorIdentities* identities) {
  const std::string path = resource.substr(0, resource.find('?'));
  const bool reads = method == "GET" || method == "HEAD";

  if (path == kWebSocketResource) {
    WebAnswer answer = plainTextAnswer(426, "Upgrade Required: /pm3 speaks WebSocket");
    answer.headers.emplace_back("Upgrade", "websocket");
    return answer;
  }
  if (std::optional<WebAnswer> workouts = answerWorkoutRequest(method, path, marked))
    return *workouts;
  if (std::optional<WebAnswer> monitors = answerMonitorRequest(method, path, identities)) {
    return *monitors;
  }
  if (std::optional<WebAnswer> races = answerRaceRequest(method, path)) return *races;
  const WebFile* file = findFile(path);
  if (!file) return plainTextAnswer(404, "Not Found");
  if (!reads) {
    WebAnswer answer = plainTextAnswer(405, "Method Not Allowed");
    answer.headers.emplace_back("Allow", kAllowedMethods);
    return answer;
  }

  WebAnswer answer;
  answer.status = 200;
  answer.headers = {{"Content-Type", file->contentType},
                    {"X-Content-Type-Options", "nosniff"},
                    // The files change with the program: a browser asks again each time.
                    {"Cache-Control", "no-cache"}};
  // A page of another site may import the module (or read the declarations) from here: the
  // files are the same for everyone and carry nothing of the user's.
  if (sharedWithOtherSites(*file)) answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
  answer.contentLength = file->size;
  if (method == "HEAD") {
    answer.headOnly = true;
  } else {
    answer.body.assign(reinterpret_cast<const char*>(file->data), file->size);
  }
  return answer;
}

WebAnswer refusedWebRequest() {
  return plainTextAnswer(403, "Forbidden");
}

void serveWebRequest(Endpoint& endpoint, const ConnectionHandle& connection,
                     const ConnectionPolicy& policy) {
  serveWebRequest(endpoint, connection, policy, nullptr);
}

void serveWebRequest(Endpoint& endpoint, const ConnectionHandle& connection,
                     const ConnectionPolicy& policy, const MonitorIdentities* identities) {
  websocketpp::lib::error_code failed;
  const ConnectionPtr con = endpoint.get_con_from_hdl(connection, failed);
  if (failed || !con) return;
  const auto header = [&con](const char* name) -> std::optional<std::string> {
    // The library answers an absent header with an empty text; an empty Host is no better.
    const std::string& value = con->get_request_header(name);
    if (value.empty()) return std::nullopt;
    return value;
  };
  WebAnswer answer;
  if (const std::optional<std::string> refusal =
          checkRequest(policy, header("Host"), header("Origin"))) {
    endpoint.get_elog().write(
        websocketpp::log::elevel::rerror,
        "Refused request from " + con->get_remote_endpoint() + ": " + *refusal);
    answer = refusedWebRequest();
  } else {
    try {
      answer = answerWebRequest(con->get_request().get_method(), con->get_resource(),
                                header("X-Kelvane-Request").has_value(), identities);
    } catch (const std::exception& failure) {
      // Whatever one request meets ends that request, never the server thread.
      endpoint.get_elog().write(websocketpp::log::elevel::rerror,
                                std::string("Request failed: ") + failure.what());
      answer = plainTextAnswer(500, "Internal Server Error");
    }
  }
  con->set_status(static_cast<websocketpp::http::status_code::value>(answer.status));
  for (const auto& header : answer.headers) con->replace_header(header.first, header.second);
  con->set_body(answer.body);
  if (answer.headOnly) con->replace_header("Content-Length", std::to_string(answer.contentLength));
}

}  // namespace kelvane
