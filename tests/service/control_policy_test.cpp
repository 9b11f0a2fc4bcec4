// Who may direct the monitors: the server's own pages (Origin "http://" + Host) and the
// origins of controlOrigins; nobody else, and no request without an Origin.
#include "service/control_policy.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(ControlPolicy, OnlyOwnPagesAndListedOriginsMayDirectTheMonitors) {
  const std::vector<std::string> listed{"https://club.example.org"};
  struct Case {
    const char* name;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    bool allowed;
  };
  const Case cases[] = {
      {"own page", "192.168.1.20:9002", "http://192.168.1.20:9002", true},
      {"own page, other letter case", "Rowing-PC:9002", "http://rowing-pc:9002", true},
      {"own page over IPv6", "[::1]:9002", "http://[::1]:9002", true},
      {"listed origin", "127.0.0.1:9002", "https://CLUB.example.org", true},
      {"foreign page", "127.0.0.1:9002", "http://rowing.example.org", false},
      {"same host, other port", "127.0.0.1:9002", "http://127.0.0.1:8080", false},
      {"https is not what we serve", "127.0.0.1:9002", "https://127.0.0.1:9002", false},
      {"a file", "127.0.0.1:9002", "null", false},
      {"no Origin", "127.0.0.1:9002", std::nullopt, false},
      {"no Host", std::nullopt, "http://127.0.0.1:9002", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mayDirectMonitors(listed, c.host, c.origin), c.allowed) << c.name;
  }
  EXPECT_FALSE(mayDirectMonitors({}, "127.0.0.1:9002", "https://club.example.org"));
}

}  // namespace
}  // namespace kelvane
