// Faults and timing of the simulated ergometer through the five SDK functions: unplug and
// replug, a failing command, garbled replies, the gap between frames and the added delay.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/thread.h"
#include "sdk/sim/sim_error_codes.h"
#include "tests/support/sim_test_rig.h"

namespace kelvane::test {
namespace {

using kelvane::sim::kUnitNotConnected;
using std::chrono::microseconds;

TEST(SimFaults, AnUnpluggedUnitIsNotCountedAndAnswersOnlyOnceDiscoveredAgain) {
  SimRig rig("units=2,unplug=2,replug=4,faultunit=1");
  ASSERT_EQ(rig.start(), 2);
  EXPECT_EQ(rig.exchange(1, {0x1A, 1, 0xBF}).result, 0);

  rig.advanceMs(2500);
  EXPECT_EQ(rig.exchange(1, {0x1A, 1, 0xBF}).result, kUnitNotConnected);
  EXPECT_EQ(rig.exchange(0, {0x1A, 1, 0xBF}).result, 0);

  // Plugged back but not discovered again: the old connection is gone.
  rig.advanceMs(2000);
  EXPECT_EQ(rig.exchange(1, {0x1A, 1, 0xBF}).result, kUnitNotConnected);
  EXPECT_EQ(rig.discover(), 2);
  EXPECT_EQ(rig.exchange(1, {0x1A, 1, 0xBF}).result, 0);
}

TEST(SimFaults, ANumberStaysWithItsUnitWhileTheUnitIsAwayAndAfterItsReturn) {
  // Each case unplugs one unit from 1 s to 3 s; addresses: the numbers discovery handed out
  // at the start, in scenario order of the units. The others keep their numbers while it is
  // away, the away unit's number answers nothing, and the unit has its own number back once
  // found again.
  struct Case {
    const char* scenarioSpec;
    int away;                    // the unplugged unit (scenario order)
    std::vector<int> addresses;  // the number of each unit
  };
  const Case cases[] = {
      {"units=2,unplug=1,replug=3,faultunit=0", 0, {0, 1}},
      {"units=3,unplug=1,replug=3,faultunit=1", 1, {0, 1, 2}},
      // The PM3 is found first, under its own product name: it is number 0.
      {"units=2,model=PM5/PM3,unplug=1,replug=3,faultunit=1", 1, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenarioSpec);
    SimRig rig(c.scenarioSpec);
    const int units = static_cast<int>(c.addresses.size());
    ASSERT_EQ(rig.start(), units);
    const auto answers = [&](int unit) {
      return rig.exchange(static_cast<std::uint16_t>(c.addresses[unit]), {0x1A, 1, 0xBF}).result;
    };
    rig.advanceMs(1500);
    EXPECT_EQ(rig.discover(), units - 1);
    for (int unit = 0; unit < units; ++unit) {
      EXPECT_EQ(answers(unit), unit == c.away ? kUnitNotConnected : 0) << "unit " << unit;
    }
    // Nothing was given the away unit's number or a new one.
    EXPECT_EQ(rig.exchange(static_cast<std::uint16_t>(units), {0x1A, 1, 0xBF}).result,
              kUnitNotConnected);
    rig.advanceMs(2000);
    EXPECT_EQ(rig.discover(), units);
    for (int unit = 0; unit < units; ++unit) EXPECT_EQ(answers(unit), 0) << "unit " << unit;
  }
}

TEST(SimFaults, AUnitPluggedInLaterIsFoundThenAndTakesTheNextNumber) {
  SimRig rig("units=3,pluginat=2,faultunit=0");
  ASSERT_EQ(rig.start(), 2);
  // The units found at the start are numbered in scenario order; the first is not there.
  EXPECT_EQ(rig.exchange(0, {0x1A, 1, 0xBF}).result, 0);
  EXPECT_EQ(rig.exchange(1, {0x1A, 1, 0xBF}).result, 0);
  EXPECT_EQ(rig.exchange(2, {0x1A, 1, 0xBF}).result, kUnitNotConnected);
  rig.advanceMs(1500);
  EXPECT_EQ(rig.discover(), 2);
  rig.advanceMs(1000);
  EXPECT_EQ(rig.discover(), 3);
  EXPECT_EQ(rig.exchange(2, {0x1A, 1, 0xBF}).result, 0);
  EXPECT_EQ(rig.exchange(0, {0x1A, 1, 0xBF}).result, 0);
}

TEST(SimFaults, AUnitAwayForGoodKeepsItsNumber) {
  SimRig rig("units=2,unplug=1,faultunit=0");
  ASSERT_EQ(rig.start(), 2);
  rig.advanceMs(3600 * 1000);
  EXPECT_EQ(rig.discover(), 1);
  EXPECT_EQ(rig.exchange(0, {0x1A, 1, 0xBF}).result, kUnitNotConnected);
  EXPECT_EQ(rig.exchange(1, {0x1A, 1, 0xBF}).result, 0);
}

TEST(SimFaults, FaultsOnEveryUnit) {
  SimRig rig("units=3,unplug=1,faultunit=all");
  ASSERT_EQ(rig.start(), 3);
  rig.advanceMs(1000);
  EXPECT_EQ(rig.discover(), 0);
}

TEST(SimFaults, TheFailingCommandFailsItsExchangesWithTheGivenCode) {
  struct Case {
    const char* scenarioSpec;
    std::vector<int> results;  // of ten stroke-state exchanges, 100 ms apart
  };
  const Case cases[] = {
      {"fail=BF:-10250", {-10250, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"fail=BF:-10250,failat=0.5,failcount=2", {0, 0, 0, 0, 0, -10250, -10250, 0, 0, 0}},
      {"fail=BF:-7,failcount=0", {-7, -7, -7, -7, -7, -7, -7, -7, -7, -7}},
      {"fail=1A:-7", {-7, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // the wrapper itself
      {"fail=6B:-7,failcount=0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SimRig rig(c.scenarioSpec);
    ASSERT_EQ(rig.start(), 1);
    std::vector<int> results;
    for (int i = 0; i < 10; ++i) {
      // Exchanges without the command are never failed and do not count.
      EXPECT_EQ(rig.exchange(0, {0xA3}).result, 0) << c.scenarioSpec;
      results.push_back(rig.exchange(0, {0x1A, 1, 0xBF}).result);
      rig.advanceMs(100);
    }
    EXPECT_EQ(results, c.results) << c.scenarioSpec;
  }
}

TEST(SimFaults, GarbledRepliesKeepTheirCodesButNotTheirCountsAndBytes) {
  SimRig clean("start=0,seed=3");
  SimRig garbled("start=0,seed=3,garble=1");
  ASSERT_EQ(clean.start(), 1);
  ASSERT_EQ(garbled.start(), 1);
  int countsChanged = 0;
  for (int i = 0; i < 50; ++i) {
    const auto a = clean.exchange(0, {0x1A, 2, 0xBF, 0xC1, 0xA6, 0xB4});
    const auto b = garbled.exchange(0, {0x1A, 2, 0xBF, 0xC1, 0xA6, 0xB4});
    ASSERT_EQ(b.result, 0);
    ASSERT_EQ(a.elements.size(), b.elements.size());
    for (std::size_t at : {0u, 5u, 8u, 13u}) EXPECT_EQ(a.elements[at], b.elements[at]) << at;
    countsChanged += a.elements[1] != b.elements[1];
    countsChanged += a.elements[6] != b.elements[6];
    clean.advanceMs(100);
    garbled.advanceMs(100);
  }
  EXPECT_GT(countsChanged, 80);
}

TEST(SimFaults, GarbleHitsItsShareOfRepliesOnTheFaultUnitOnly) {
  SimRig rig("units=2,start=0,garble=0.3,faultunit=1");
  ASSERT_EQ(rig.start(), 2);
  int garbled = 0;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(rig.exchange(0, {0x1A, 1, 0xC1}).elements,
              (std::vector<std::uint32_t>{0x1A, 3, 0xC1, 1, 120}));
    garbled += rig.exchange(1, {0x1A, 1, 0xC1}).elements !=
               std::vector<std::uint32_t>{0x1A, 3, 0xC1, 1, 120};
  }
  EXPECT_GT(garbled, 230);
  EXPECT_LT(garbled, 370);
}

TEST(SimFaults, AGapIsKeptBetweenTwoExchangesWithOneUnit) {
  SimRig rig("units=2,gap=50");
  ASSERT_EQ(rig.start(), 2);
  rig.exchange(0, {0x1A, 1, 0xBF});
  EXPECT_TRUE(rig.slept().empty());  // the first exchange does not wait
  rig.advanceMs(30);
  rig.exchange(0, {0x1A, 1, 0xBF});
  ASSERT_EQ(rig.slept().size(), 1u);
  EXPECT_EQ(rig.slept().back(), microseconds(20000));
  rig.exchange(1, {0x1A, 1, 0xBF});  // another unit keeps its own gap
  EXPECT_EQ(rig.slept().size(), 1u);
  rig.exchange(0, {0x1A, 1, 0xBF});
  EXPECT_EQ(rig.slept().back(), microseconds(50000));
  rig.advanceMs(80);
  rig.exchange(0, {0x1A, 1, 0xBF});
  EXPECT_EQ(rig.slept().size(), 2u);
}

TEST(SimFaults, ADelayIsAddedToEveryExchange) {
  SimRig rig("delay=7");
  ASSERT_EQ(rig.start(), 1);
  const auto before = kelvane::utcNow();
  for (int i = 0; i < 3; ++i) rig.exchange(0, {0x1A, 1, 0xBF});
  EXPECT_EQ(rig.slept(), std::vector<microseconds>(3, microseconds(7000)));
  EXPECT_EQ((kelvane::utcNow() - before).total_milliseconds(), 21);
}

TEST(SimFaults, WithoutGapOrDelayNothingWaits) {
  SimRig rig("start=0");
  ASSERT_EQ(rig.start(), 1);
  for (int i = 0; i < 100; ++i) rig.exchange(0, {0x1A, 1, 0xBF});
  EXPECT_TRUE(rig.slept().empty());
}

}  // namespace

namespace {

std::int16_t strokeStateExchange(std::uint16_t unit) {
  std::uint32_t frame[] = {0x1A, 1, 0xBF};
  std::uint32_t reply[64];
  std::uint16_t capacity = 64;
  return tkcmdsetCSAFE_command(unit, 3, frame, &capacity, reply);
}

void startOnTheInstalledBackend() {
  ASSERT_EQ(tkcmdsetDDI_init(), 0);
  ASSERT_EQ(tkcmdsetCSAFE_init_protocol(1000), 0);
  std::uint16_t count = 0;
  ASSERT_EQ(tkcmdsetDDI_discover_pm3s("Concept2 Performance Monitor 5 (PM5)", 0, &count), 0);
}

// On the real clock the gap is slept out: never shorter than asked.
TEST(SimFaults, OnTheRealClockTheGapIsSleptOut) {
  kelvane::sim::SimulatedErgometer ergometer(kelvane::test::scenarioFrom("gap=30"));
  kelvane::ScopedSdkBackend installed(&ergometer);
  startOnTheInstalledBackend();
  ASSERT_EQ(strokeStateExchange(0), 0);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(strokeStateExchange(0), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(29));
}

TEST(SimFaults, CallsFromSeveralThreadsAreSerialised) {
  kelvane::sim::SimulatedErgometer ergometer(kelvane::test::scenarioFrom("units=2,start=0"));
  kelvane::ScopedSdkBackend installed(&ergometer);
  startOnTheInstalledBackend();
  int failures[2] = {0, 0};
  std::vector<kelvane::Thread> threads;
  for (std::uint16_t unit = 0; unit < 2; ++unit) {
    threads.emplace_back([unit, &failures] {
      for (int i = 0; i < 2000; ++i) failures[unit] += strokeStateExchange(unit) != 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures[0] + failures[1], 0);
}

}  // namespace
}  // namespace kelvane::test
