// The dashboard's pages: which request gets which answer. The byte-exact files and the server
// going on after bad requests are checked over the wire by tests/web/http.test.mjs.
#include "server/web_pages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelvane::test {
namespace {

std::string headerOf(const kelvane::WebAnswer& answer, const std::string& name) {
  for (const auto& header : answer.headers) {
    if (header.first == name) return header.second;
  }
  return "";
}

TEST(WebPages, EveryEmbeddedFileHasItsOwnPathAndAContentType) {
  std::set<std::string> paths;
  for (const kelvane::WebFile& file : kelvane::embeddedWebFiles()) {
    EXPECT_TRUE(paths.insert(file.path).second) << file.path;
    EXPECT_EQ(file.path[0], '/');
    EXPECT_GT(file.size, 0u) << file.path;
    EXPECT_NE(std::string(file.contentType), "") << file.path;
  }
  EXPECT_EQ(paths.count("/index.html"), 1u);
  EXPECT_EQ(paths.count("/kelvane-client.js"), 1u);
}

// Other sites' pages may load the client's module and its companions (CORS), not the pages.
TEST(WebPages, GetOfTheDashboardAndItsFiles) {
  struct Row {
    const char* resource;
    const char* contentType;
    bool sharedWithOtherSites;
  };
  for (const Row& row :
       {Row{"/", "text/html; charset=utf-8", false},
        Row{"/?device=1", "text/html; charset=utf-8", false},
        Row{"/race", "text/html; charset=utf-8", false},
        Row{"/dashboard.js", "text/javascript; charset=utf-8", false},
        Row{"/dashboard.css", "text/css; charset=utf-8", false},
        Row{"/kelvane-client.js", "text/javascript; charset=utf-8", true},
        Row{"/kelvane-client.d.ts", "application/typescript; charset=utf-8", true},
        Row{"/verify-summary.js?v=1", "text/javascript; charset=utf-8", true},
        Row{"/verify-summary.d.ts", "application/typescript; charset=utf-8", true}}) {
    const kelvane::WebAnswer answer = kelvane::answerWebRequest("GET", row.resource);
    EXPECT_EQ(answer.status, 200) << row.resource;
    EXPECT_EQ(headerOf(answer, "Content-Type"), row.contentType) << row.resource;
    EXPECT_EQ(answer.body.size(), answer.contentLength) << row.resource;
    EXPECT_FALSE(answer.headOnly);
    EXPECT_EQ(headerOf(answer, "Access-Control-Allow-Origin"), row.sharedWithOtherSites ? "*" : "")
        << row.resource;
  }
  EXPECT_NE(kelvane::answerWebRequest("GET", "/").body.find("<title>Kelvane dashboard</title>"),
            std::string::npos);
  EXPECT_NE(kelvane::answerWebRequest("GET", "/race").body.find("<title>Kelvane race</title>"),
            std::string::npos);
  EXPECT_EQ(headerOf(kelvane::answerWebRequest("HEAD", "/kelvane-client.js"),
                     "Access-Control-Allow-Origin"),
            "*");
}

TEST(WebPages, HeadGivesTheLengthWithoutTheBody) {
  const kelvane::WebAnswer get = kelvane::answerWebRequest("GET", "/dashboard.css");
  const kelvane::WebAnswer head = kelvane::answerWebRequest("HEAD", "/dashboard.css");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.headOnly);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.contentLength, get.body.size());
}

TEST(WebPages, PathsOutsideTheTableAre404HoweverSpelled) {
  for (const char* resource :
       {"/index.html", "/race.html", "/race/", "/../", "/..", "/%2e%2e/", "/%2E%2E%2Fetc%2Fpasswd",
        "/./dashboard.js", "//dashboard.js", "/dashboard.js/", "/Dashboard.js", "/dashboard.js%00",
        "/web/index.html", "", "dashboard.js", "/pm3/", "/PM3", "/favicon.ico"}) {
    const kelvane::WebAnswer answer = kelvane::answerWebRequest("GET", resource);
    EXPECT_EQ(answer.status, 404) << resource;
    EXPECT_EQ(headerOf(answer, "Content-Type"), "text/plain; charset=utf-8") << resource;
  }
  EXPECT_EQ(kelvane::answerWebRequest("GET", "/" + std::string(5000, 'a')).status, 404);
}

TEST(WebPages, OtherMethodsOnAPageAre405AndPlainGetOfTheSocketIs426) {
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "get", ""}) {
    const kelvane::WebAnswer answer = kelvane::answerWebRequest(method, "/");
    EXPECT_EQ(answer.status, 405) << method;
    EXPECT_EQ(headerOf(answer, "Allow"), "GET, HEAD") << method;
  }
  EXPECT_EQ(kelvane::answerWebRequest("POST", "/nowhere").status, 404);
  const kelvane::WebAnswer socket = kelvane::answerWebRequest("GET", "/pm3");
  EXPECT_EQ(socket.status, 426);
  EXPECT_EQ(headerOf(socket, "Upgrade"), "websocket");
}

TEST(WebPages, ARefusedRequestIs403WithoutThePage) {
  const kelvane::WebAnswer answer = kelvane::refusedWebRequest();
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, "Forbidden\n");
  EXPECT_EQ(headerOf(answer, "Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace kelvane::test
