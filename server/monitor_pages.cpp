#include "server/monitor_pages.h"

namespace kelvane {

std::optional<WebAnswer> answerMonitorRequest(const std::string& method, const std::string& path,
                                              const MonitorIdentities* identities) {
  if (path != "/monitors") return std::nullopt;
  WebAnswer answer;
  if (method != "GET" && method != "HEAD") {
    answer.status = 405;
    answer.body = "Method Not Allowed\n";
    answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Allow", "GET, HEAD"}};
    return answer;
  }
  const std::string body = identities ? identities->listingJson() : "{\"monitors\":[]}\n";
  return contentAnswer(method, "application/json", body, "no-cache");
}

}  // namespace kelvane
