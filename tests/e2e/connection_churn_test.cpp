// Pages that come and go while the data thread sends live updates: the pages that stay
// receive their updates without an error or a restart. Under
// ThreadSanitizer this is the run that shows whether the library's connections are touched by
// one thread only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sim_server.h"

namespace kelvane::test {
namespace {

std::string typeOf(const std::string& text) {
  const std::string key = "\"messageType\":\"";
  const std::size_t at = text.rfind(key);
  return at == std::string::npos
             ? ""
             : text.substr(at + key.size(), text.find('"', at + key.size()) - at - key.size());
}

TEST(ConnectionChurn, PagesThatComeAndGoLeaveThePagesThatStayUntouched) {
  sim::Scenario scenario;
  scenario.startSeconds = 0;
  SimServer server(scenario, SimClock::Moved);
  std::vector<std::unique_ptr<WsTestClient>> steady;
  for (int i = 0; i < 2; ++i) {
    steady.push_back(server.connect());
    ASSERT_EQ(typeOf(steady.back()->nextMessage().value_or("")), "Started");
  }

  // Four threads, each opening pages that wait for their "Started" and close, or just close.
  std::vector<std::thread> churners;
  for (int t = 0; t < 4; ++t) {
    churners.emplace_back([&server, t] {
      for (int i = 0; i < 15; ++i) {
        WsTestClient page;
        if (!page.connect("127.0.0.1", server.port())) continue;
        if ((i + t) % 2 == 0) page.nextMessage();
        page.close();
        page.waitClosed();
      }
    });
  }
  for (std::thread& churner : churners) churner.join();

  for (auto& page : steady) {
    int updates = 0;
    while (updates < 20) {
      const std::optional<std::string> text = page->nextMessage();
      ASSERT_TRUE(text) << "after " << updates << " updates";
      EXPECT_NE(typeOf(*text), "Error") << *text;
      EXPECT_NE(typeOf(*text), "Started") << "restarted";
      ++updates;
    }
    EXPECT_TRUE(page->isOpen());
  }
}

}  // namespace
}  // namespace kelvane::test
