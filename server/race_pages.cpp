#include "server/race_pages.h"

#include <atomic>
#include <utility>

namespace kelvane {
namespace {

std::atomic<const race::RaceResults*> installed{nullptr};

WebAnswer text(int status, const std::string& body) {
  WebAnswer answer;
  answer.status = status;
  answer.body = body + "\n";
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  return answer;
}

}  // namespace

void installRaceResults(const race::RaceResults* results) {
  installed = results;
}

std::optional<WebAnswer> answerRaceRequest(const std::string& method, const std::string& path) {
  static const std::string kList = "/races";
  static const std::string kPrefix = "/races/";
  static const std::string kCsv = ".csv";
  const bool list = path == kList;
  const bool file = path.rfind(kPrefix, 0) == 0;
  if (!list && !file) return std::nullopt;
  const race::RaceResults* results = installed.load();
  if (!results) return text(404, "Not Found: no races are kept");
  if (method != "GET" && method != "HEAD") {
    WebAnswer answer = text(405, "Method Not Allowed");
    answer.headers.emplace_back("Allow", "GET, HEAD");
    return answer;
  }
  if (list) return contentAnswer(method, "application/json", results->listingJson(), "no-cache");
  const std::string name = path.substr(kPrefix.size());
  if (name.size() <= kCsv.size() || name.compare(name.size() - kCsv.size(), kCsv.size(), kCsv))
    return text(404, "Not Found");
  const std::string id = name.substr(0, name.size() - kCsv.size());
  if (!race::isRaceId(id)) return text(404, "Not Found");
  std::optional<std::string> csv = results->csv(id);
  if (!csv) return text(404, "Not Found");
  WebAnswer answer = contentAnswer(method, "text/csv; charset=utf-8", std::move(*csv), "no-cache");
  answer.headers.emplace_back("Content-Disposition",
                              "attachment; filename=\"race-" + id + ".csv\"");
  return answer;
}

}  // namespace kelvane
