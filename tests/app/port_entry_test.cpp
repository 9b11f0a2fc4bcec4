// The port typed into "Attributes...": which entries are ports, and what applying one does.
#include "app/port_entry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

struct EntryCase {
  const char* entry;
  std::uint32_t currentPort;
  PortEntryVerdict verdict;
  std::uint16_t port;
};

std::ostream& operator<<(std::ostream& out, const EntryCase& c) {
  return out << "entry '" << c.entry << "' with current port " << c.currentPort;
}

class PortEntryRules : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PortEntryRules, JudgesEntry) {
  const EntryCase& c = GetParam();
  const PortEntry judged = judgePortEntry(c.entry, c.currentPort);
  EXPECT_EQ(judged.verdict, c.verdict);
  EXPECT_EQ(judged.port, c.port);
}

constexpr auto kNew = PortEntryVerdict::NewPort;
constexpr auto kInvalid = PortEntryVerdict::Invalid;
constexpr auto kSame = PortEntryVerdict::Unchanged;

INSTANTIATE_TEST_SUITE_P(
    Table, PortEntryRules,
    ::testing::Values(
        // Ports, with white space around them and leading zeros.
        EntryCase{"9003", 9002, kNew, 9003}, EntryCase{"1", 9002, kNew, 1},
        EntryCase{"65535", 9002, kNew, 65535}, EntryCase{"  9003\t", 9002, kNew, 9003},
        EntryCase{"9003\r", 9002, kNew, 9003}, EntryCase{"09003", 9002, kNew, 9003},
        EntryCase{"0000000000009003", 9002, kNew, 9003},
        // Nothing to do: empty, only white space, the current port.
        EntryCase{"", 9002, kSame, 0}, EntryCase{"   ", 9002, kSame, 0},
        EntryCase{"9002", 9002, kSame, 0}, EntryCase{" 9002 ", 9002, kSame, 0},
        // A stored port above 65535 differs from its low 16 bits as typed.
        EntryCase{"4464", 70000, kNew, 4464},
        // Not ports: the cases that used to move the server to a port nobody asked for.
        EntryCase{"abc", 9002, kInvalid, 0}, EntryCase{"0", 9002, kInvalid, 0},
        EntryCase{"00", 9002, kInvalid, 0}, EntryCase{"-1", 9002, kInvalid, 0},
        EntryCase{"+9003", 9002, kInvalid, 0}, EntryCase{"-", 9002, kInvalid, 0},
        EntryCase{"+", 9002, kInvalid, 0}, EntryCase{"+-", 9002, kInvalid, 0},
        EntryCase{"65536", 9002, kInvalid, 0}, EntryCase{"70000", 9002, kInvalid, 0},
        EntryCase{"100001", 9002, kInvalid, 0},
        EntryCase{"99999999999999999999999", 9002, kInvalid, 0},
        EntryCase{"90 03", 9002, kInvalid, 0}, EntryCase{"9003abc", 9002, kInvalid, 0},
        EntryCase{"12.5", 9002, kInvalid, 0}, EntryCase{"0x2329", 9002, kInvalid, 0},
        EntryCase{"9002x", 9002, kInvalid, 0}));

// Applying an entry with a recording controller and an in-memory store.
class ApplyPortEntry : public ::testing::Test {
 protected:
  PortEntryVerdict apply(const std::string& entry) {
    return applyPortEntry(
        entry, currentPort, store,
        [this](std::uint16_t port) {
          portsSet.push_back(port);
          return port == takenPort ? std::string("Port 9099 is in use") : std::string();
        },
        log, &refusal);
  }

  std::uint32_t currentPort = 9002;
  test::MemorySettingsStore store;
  std::vector<std::uint16_t> portsSet;
  std::ostringstream log;
  std::uint16_t takenPort = 9099;  // the server cannot move there
  std::string refusal;
};

TEST_F(ApplyPortEntry, NewPortMovesServerThenStoresItAndLogsSuccess) {
  EXPECT_EQ(apply("9010"), PortEntryVerdict::NewPort);
  EXPECT_EQ(portsSet, std::vector<std::uint16_t>{9010});
  EXPECT_EQ(currentPort, 9010u);
  EXPECT_EQ(store.numbers.at("port"), 9010u);
  // No line end: the texts of later writes run on in the log.
  EXPECT_EQ(log.str(), "Success writing to Registry.");
}

TEST_F(ApplyPortEntry, SameOrEmptyEntryTouchesNothing) {
  for (const char* entry : {"9002", "", "  "}) {
    EXPECT_EQ(apply(entry), PortEntryVerdict::Unchanged) << entry;
  }
  EXPECT_TRUE(portsSet.empty());
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(currentPort, 9002u);
}

TEST_F(ApplyPortEntry, InvalidEntryTouchesNothing) {
  for (const char* entry : {"abc", "0", "-1", "65536", "-"}) {
    EXPECT_EQ(apply(entry), PortEntryVerdict::Invalid) << entry;
  }
  EXPECT_TRUE(portsSet.empty());
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(currentPort, 9002u);
}

// A port the server cannot listen on once stopped the serving and was stored all the same,
// so the next start failed too.
TEST_F(ApplyPortEntry, APortTheServerCannotMoveToKeepsTheOldOneAndStoresNothing) {
  EXPECT_EQ(apply("9099"), PortEntryVerdict::Refused);
  EXPECT_EQ(refusal, "Port 9099 is in use");
  EXPECT_EQ(currentPort, 9002u);
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(log.str(),
            "Port 9099 is in use: the server stays on port 9002 and nothing is stored\n");
}

TEST_F(ApplyPortEntry, StoreFailuresAreReportedButTheServerStillMoves) {
  store.failOpen = true;
  apply("9011");
  store.failOpen = false;
  store.failValueWrites = true;
  apply("9012");
  EXPECT_EQ(log.str(), "Error2 writing to Registry.Error writing to Registry.");
  EXPECT_EQ(portsSet, (std::vector<std::uint16_t>{9011, 9012}));
  EXPECT_EQ(currentPort, 9012u);
}

TEST(ParsePort, AcceptsOnlyWholeNumbersFrom1To65535) {
  EXPECT_EQ(parsePort("8080"), std::optional<std::uint16_t>(8080));
  EXPECT_EQ(parsePort(" 65535 "), std::optional<std::uint16_t>(65535));
  for (const char* bad : {"", "0", "65536", "-5", "80a", "a80", " "}) {
    EXPECT_EQ(parsePort(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace kelvane::test
