// Who may connect: the Host and Origin rules that keep pages of foreign sites out (DNS
// rebinding) while devices on the local network reach the server by address.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service/connection_policy.h"

namespace kelvane {
namespace {

struct RequestCase {
  const char* name;
  std::optional<std::string> host;
  std::optional<std::string> origin;
  bool allowed;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

ConnectionPolicy policyWithLists() {
  ConnectionPolicy policy;
  policy.machineName = "Rowing-PC";
  policy.allowedHosts = {"erg.home.arpa", "Rowing.Local."};
  policy.allowedOrigins = {"https://rowing.example.org", "null"};
  return policy;
}

class HostAndOrigin : public ::testing::TestWithParam<RequestCase> {};

TEST_P(HostAndOrigin, IsLetInOnlyWhenBothAreAllowed) {
  const RequestCase& c = GetParam();
  const std::optional<std::string> refusal = checkRequest(policyWithLists(), c.host, c.origin);
  EXPECT_EQ(!refusal.has_value(), c.allowed) << (refusal ? *refusal : "let in");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostAndOrigin,
    ::testing::Values(
        RequestCase{"Localhost", "localhost:9002", std::nullopt, true},
        RequestCase{"LocalhostUpperCaseTrailingDot", "LOCALHOST.:9002", std::nullopt, true},
        RequestCase{"Ipv4Literal", "192.168.1.20:9002", std::nullopt, true},
        RequestCase{"Ipv4WithoutPort", "127.0.0.1", std::nullopt, true},
        RequestCase{"Ipv6Literal", "[::1]:9002", std::nullopt, true},
        RequestCase{"Ipv6LinkLocal", "[fe80::1]", std::nullopt, true},
        RequestCase{"Ipv6WithoutBrackets", "::1:9002", std::nullopt, true},
        RequestCase{"Ipv6WithoutBracketsOrPort", "fe80::1", std::nullopt, true},
        RequestCase{"NameWithTwoColons", "evil.example.com:1:2", std::nullopt, false},
        RequestCase{"MachineName", "rowing-pc:9002", std::nullopt, true},
        RequestCase{"AllowListedName", "Erg.Home.Arpa:9002", std::nullopt, true},
        RequestCase{"AllowListedWithATrailingDot", "rowing.local:9002", std::nullopt, true},
        RequestCase{"AllowListedBothWithTrailingDots", "rowing.local.", std::nullopt, true},
        RequestCase{"ForeignName", "evil.example.com:9002", std::nullopt, false},
        RequestCase{"Ipv6NumericScope", "[fe80::1%2]:9002", std::nullopt, true},
        RequestCase{"Ipv6NameAsScope", "[::1%evil.com]:9002", std::nullopt, false},
        RequestCase{"Ipv6LinkLocalNameAsScope", "[fe80::1%evil.com]", std::nullopt, false},
        RequestCase{"Ipv6NameAsScopeWithoutBrackets", "::1%evil.com", std::nullopt, false},
        RequestCase{"SubdomainOfLocalhostName", "localhost.evil.example.com", std::nullopt, false},
        RequestCase{"MachineNameAsSubdomain", "rowing-pc.evil.example.com", std::nullopt, false},
        RequestCase{"NoHost", std::nullopt, std::nullopt, false},
        RequestCase{"EmptyHost", "", std::nullopt, false},
        RequestCase{"BadPort", "localhost:90x2", std::nullopt, false},
        RequestCase{"UnclosedBracket", "[::1:9002", std::nullopt, false},
        RequestCase{"NameInBrackets", "[localhost]:9002", std::nullopt, false},
        RequestCase{"UserInfo", "evil@localhost", std::nullopt, false},
        RequestCase{"AllowedOrigin", "localhost:9002", "https://rowing.example.org", true},
        RequestCase{"AllowedOriginCase", "localhost:9002", "HTTPS://Rowing.Example.org", true},
        RequestCase{"LocalFileOrigin", "localhost:9002", "null", true},
        RequestCase{"ForeignOrigin", "localhost:9002", "https://evil.example.com", false},
        RequestCase{"OriginWithOtherPort", "localhost:9002", "https://rowing.example.org:8443",
                    false},
        RequestCase{"ForeignOriginForeignHost", "evil.example.com", "https://evil.example.com",
                    false}));

TEST(ConnectionPolicyDefaults, AnyOriginAndOnlyThisMachinesNames) {
  ConnectionPolicy policy;  // no lists, no machine name known
  EXPECT_FALSE(checkRequest(policy, std::string("localhost:9002"), std::string("https://a.b")));
  EXPECT_FALSE(checkRequest(policy, std::string("10.0.0.5:9002"), std::nullopt));
  EXPECT_TRUE(checkRequest(policy, std::string("rowing-pc:9002"), std::nullopt));
}

TEST(ConnectionPolicyDefaults, StarLetsInAnyHostOrOrigin) {
  ConnectionPolicy policy;
  policy.allowedHosts = {"*"};
  policy.allowedOrigins = {"*"};
  EXPECT_FALSE(checkRequest(policy, std::string("anything.example.com"), std::string("https://x")));
}

TEST(ConnectionPolicyRefusals, NameTheHeaderQuotedCutAndPrintable) {
  ConnectionPolicy policy;
  EXPECT_EQ(checkRequest(policy, std::string("evil.example.com:9002"), std::nullopt),
            "Host \"evil.example.com:9002\" is not this machine nor in allowedHosts");
  EXPECT_EQ(checkRequest(policy, std::nullopt, std::nullopt), "no Host header");
  policy.allowedOrigins = {"https://rowing.example.org"};
  EXPECT_EQ(checkRequest(policy, std::string("localhost"), std::string("https://evil\x01.com")),
            "Origin \"https://evil?.com\" is not in allowedOrigins");
  const std::optional<std::string> huge =
      checkRequest(policy, std::string(10000, 'a'), std::nullopt);
  ASSERT_TRUE(huge);
  EXPECT_LT(huge->size(), 200u);
}

TEST(ConnectionPolicySettings, ListsSplitAtCommasAndWhiteSpace) {
  EXPECT_EQ(splitList(" a.example, b.example\nc  ,,"),
            (std::vector<std::string>{"a.example", "b.example", "c"}));
  EXPECT_TRUE(splitList(" \n").empty());
}

}  // namespace
}  // namespace kelvane
