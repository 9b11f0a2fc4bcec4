// The simulated ergometer as an SDK: call order, discovery and unit numbers, the reply
// layout, and its error codes and texts, all through the five SDK functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/sim/sim_error_codes.h"
#include "tests/support/sim_test_rig.h"

namespace kelvane::test {
namespace {

using kelvane::sim::kDriverNotInitialised;
using kelvane::sim::kMalformedCommand;
using kelvane::sim::kProtocolNotInitialised;
using kelvane::sim::kReplyTooLong;
using kelvane::sim::kUnitNotConnected;

std::string productName(int n) {
  return "Concept2 Performance Monitor " + std::to_string(n) + " (PM" + std::to_string(n) + ")";
}

std::uint16_t countFor(int n) {
  std::uint16_t count = 99;
  EXPECT_EQ(tkcmdsetDDI_discover_pm3s(productName(n).c_str(), 0, &count), 0);
  return count;
}

TEST(SimProtocol, CallsBeforeTheirInitialisationFail) {
  SimRig rig("start=0");
  std::uint16_t count = 0;
  EXPECT_EQ(tkcmdsetDDI_discover_pm3s(productName(5).c_str(), 0, &count), kDriverNotInitialised);
  EXPECT_EQ(tkcmdsetCSAFE_init_protocol(1000), kDriverNotInitialised);
  EXPECT_EQ(rig.exchange(0, {0x1A, 1, 0xBF}).result, kProtocolNotInitialised);
  EXPECT_EQ(tkcmdsetDDI_init(), 0);
  EXPECT_EQ(rig.exchange(0, {0x1A, 1, 0xBF}).result, kProtocolNotInitialised);
  EXPECT_EQ(tkcmdsetCSAFE_init_protocol(1000), 0);
  // Initialised, but no discovery has handed out unit 0 yet.
  EXPECT_EQ(rig.exchange(0, {0x1A, 1, 0xBF}).result, kUnitNotConnected);
  EXPECT_EQ(rig.discover(), 1);
  EXPECT_EQ(rig.exchange(0, {0x1A, 1, 0xBF}).result, 0);
  EXPECT_EQ(rig.exchange(1, {0x1A, 1, 0xBF}).result, kUnitNotConnected);
}

TEST(SimProtocol, EachUnitIsCountedUnderItsOwnProductName) {
  SimRig rig("units=4,model=PM5/PM3/PM5/PM4");
  ASSERT_EQ(tkcmdsetDDI_init(), 0);
  EXPECT_EQ(countFor(3), 1);
  EXPECT_EQ(countFor(4), 1);
  EXPECT_EQ(countFor(5), 2);
  for (int n = 6; n <= 8; ++n) EXPECT_EQ(countFor(n), 0);
  std::uint16_t count = 7;
  EXPECT_EQ(tkcmdsetDDI_discover_pm3s("Some Other Rowing Monitor", 0, &count), 0);
  EXPECT_EQ(count, 0);
}

// Units are numbered across names in the order the names are asked. The scenario's second
// unit is the only PM3 and the only one that fails 0x81, which tells it apart.
TEST(SimProtocol, UnitNumbersFollowTheOrderTheNamesAreAsked) {
  SimRig rig("units=3,model=PM5/PM3/PM4,fail=81:-5,failcount=0,faultunit=1");
  ASSERT_EQ(rig.start(), 3);  // asks PM3, PM4, PM5, ...: the PM3 is unit 0
  EXPECT_EQ(rig.exchange(0, {0x81}).result, -5);
  EXPECT_EQ(rig.exchange(1, {0x81}).result, 0);
  EXPECT_EQ(rig.exchange(2, {0x81}).result, 0);
  EXPECT_EQ(rig.exchange(3, {0x81}).result, kUnitNotConnected);

  // A number stays with its unit: asking the names again, in another order, moves none.
  EXPECT_EQ(countFor(5), 1);
  EXPECT_EQ(countFor(3), 1);
  EXPECT_EQ(rig.exchange(0, {0x81}).result, -5);
  EXPECT_EQ(rig.exchange(1, {0x81}).result, 0);
  EXPECT_EQ(rig.exchange(2, {0x81}).result, 0);
  EXPECT_EQ(rig.exchange(3, {0x81}).result, kUnitNotConnected);
}

TEST(SimProtocol, WrappedGroupIsAnsweredInsideTheWrapperWithItsByteCount) {
  SimRig rig("start=0");
  ASSERT_EQ(rig.start(), 1);
  const auto r = rig.exchange(0, {0x1A, 3, 0xC1, 0xA3, 0xA0, 0xA6, 0xB4, 0xA7, 0xA0, 0xA1, 0xA3});
  ASSERT_EQ(r.result, 0);
  ASSERT_TRUE(r.wrapped);
  // 0xC1: code, 1, d0; 0xA3 and 0xA0: code, 5, five bytes.
  EXPECT_EQ(r.wrapperCount, 3u + 7u + 7u);
  EXPECT_EQ(r.pmOrder, (std::vector<std::uint8_t>{0xC1, 0xA3, 0xA0}));
  EXPECT_EQ(r.standardOrder, (std::vector<std::uint8_t>{0xA6, 0xB4, 0xA7, 0xA0, 0xA1, 0xA3}));
  EXPECT_EQ(r.pm.at(0xC1), (std::vector<std::uint32_t>{120}));
  EXPECT_EQ(r.pm.at(0xA3).size(), 5u);
  EXPECT_EQ(r.pm.at(0xA0).size(), 5u);
  EXPECT_EQ(r.standard.at(0xA6).size(), 3u);
  EXPECT_EQ(r.standard.at(0xA0).size(), 3u);
  EXPECT_EQ(r.standard.at(0xA3).size(), 2u);
  EXPECT_EQ(r.elements.size(), 2 + r.wrapperCount + 5 + 5 + 5 + 5 + 5 + 4);
}

TEST(SimProtocol, AnswersEveryWorkoutAndStateCommand) {
  SimRig rig("start=0,workout=2000m,rest=7");
  ASSERT_EQ(rig.start(), 1);
  const auto t = rig.training();
  ASSERT_EQ(t.result, 0);
  EXPECT_EQ(t.pmOrder, (std::vector<std::uint8_t>{0x89, 0x8D, 0x9F, 0x8E, 0xCF, 0xA0, 0xA3}));
  EXPECT_EQ(t.standardOrder, (std::vector<std::uint8_t>{0xA0, 0xA1}));
  EXPECT_EQ(t.pmByte(0x89), 3u);
  EXPECT_EQ(t.pm.at(0xCF), (std::vector<std::uint32_t>{7, 0}));

  const auto s = rig.exchange(0, {0x86, 0x82, 0x83, 0x85, 0x81});
  ASSERT_EQ(s.result, 0);
  EXPECT_FALSE(s.wrapped);
  EXPECT_EQ(s.elements, (std::vector<std::uint32_t>{0x86, 0, 0x82, 0, 0x83, 0, 0x85, 0, 0x81, 0}));
}

TEST(SimProtocol, UnknownCommandsAreLeftOutOfTheReply) {
  SimRig rig("start=0");
  ASSERT_EQ(rig.start(), 1);
  // 0x99 and 0x6A (long, with two data bytes) inside the wrapper, 0xF0 and 0x10 (long)
  // outside: all unknown.
  const auto r = rig.exchange(0, {0x1A, 6, 0x99, 0xBF, 0x6A, 2, 7, 7, 0xF0, 0x10, 1, 5, 0xA3});
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.pmOrder, (std::vector<std::uint8_t>{0xBF}));
  EXPECT_EQ(r.wrapperCount, 3u);
  EXPECT_EQ(r.standardOrder, (std::vector<std::uint8_t>{0xA3}));
}

TEST(SimProtocol, ForcePlotAnswersAtMostTheBytesAskedFor) {
  SimRig rig("start=0");
  ASSERT_EQ(rig.start(), 1);
  rig.advanceMs(2400);  // well past the first drive: a whole curve waits
  for (std::uint32_t asked : {0u, 1u, 4u, 7u, 32u, 200u}) {
    const auto r = rig.exchange(0, {0x1A, 3, 0x6B, 1, asked});
    ASSERT_EQ(r.result, 0);
    const auto& d = r.pm.at(0x6B);
    const std::uint32_t expected = std::min(asked, 32u) / 2 * 2;
    EXPECT_EQ(d.at(0), expected) << asked;
    EXPECT_EQ(d.size(), 1 + expected) << asked;
    EXPECT_EQ(r.elements.size(), 4 + d.size()) << asked;
  }
}

TEST(SimProtocol, MalformedFramesAndOverlongRepliesFail) {
  SimRig rig("start=0");
  ASSERT_EQ(rig.start(), 1);
  EXPECT_EQ(rig.exchange(0, std::vector<std::uint32_t>{}).result, kMalformedCommand);
  EXPECT_EQ(rig.exchange(0, {0x1A, 5, 0xBF}).result, kMalformedCommand);   // count runs over
  EXPECT_EQ(rig.exchange(0, {0x1A, 1, 0x1BF}).result, kMalformedCommand);  // not a byte
  EXPECT_EQ(rig.exchange(0, std::vector<std::uint32_t>(65, 0x81)).result, kMalformedCommand);

  // 21 PM work distances: 2 + 21 * 7 elements do not fit 64.
  std::vector<std::uint32_t> many{0x1A, 21};
  many.insert(many.end(), 21, 0xA3);
  EXPECT_EQ(rig.exchange(0, many).result, kReplyTooLong);
  // Nor does a smaller reply fit a smaller capacity.
  std::uint32_t frame[] = {0x1A, 1, 0xBF};
  std::uint32_t reply[64] = {};
  std::uint16_t capacity = 2;
  EXPECT_EQ(tkcmdsetCSAFE_command(0, 3, frame, &capacity, reply), kReplyTooLong);
}

TEST(SimProtocol, ErrorTextsNameItsOwnCodes) {
  SimRig rig("fail=BF:-10250");
  for (std::int16_t code :
       {kDriverNotInitialised, kProtocolNotInitialised, kUnitNotConnected, kMalformedCommand,
        kReplyTooLong, std::int16_t{-10250}, std::int16_t{-12345}}) {
    char text[256];
    text[0] = '\0';
    tkcmdsetUSB_get_error_text(code, text, 255);
    EXPECT_GT(std::string(text).size(), 10u) << code;
  }
  char text[256];
  tkcmdsetUSB_get_error_text(kUnitNotConnected, text, 255);
  EXPECT_NE(std::string(text).find("not connected"), std::string::npos) << text;
  tkcmdsetUSB_get_error_text(-10250, text, 255);
  EXPECT_NE(std::string(text).find("0xBF"), std::string::npos) << text;
  // Never more than the length given, always terminated.
  char small[8];
  tkcmdsetUSB_get_error_text(kUnitNotConnected, small, sizeof small);
  EXPECT_EQ(std::string(small).size(), sizeof small - 1);
}

}  // namespace
}  // namespace kelvane::test
