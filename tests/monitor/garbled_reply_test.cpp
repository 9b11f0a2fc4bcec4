// Replies from a device can be garbled: reading one must never touch an element outside the
// 64 of the response buffer. Out-of-bounds reads are caught by the sanitizer builds (array
// bounds checks on the buffer); the plain build checks what the reader decides.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "monitor/pm3_exception.h"
#include "monitor/reply_reader.h"
#include "tests/support/monitor_fixture.h"

namespace kelvane::test {
namespace {

class GarbledReply : public MonitorFixture {};

// A reply whose first answer (code 0x10, at index 2) carries `filler` data bytes, so the
// second answer starts at 4 + filler; the second answer is code 0x20 with `count`.
struct BoundsCase {
  const char* name;
  int filler;
  std::uint32_t count;
  int valueBytes;
  bool present;
  int indexAfter;
};

void PrintTo(const BoundsCase& c, std::ostream* os) {
  *os << c.name;
}

class ReplyReaderBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(ReplyReaderBounds, AnswerRunningPastTheEndIsAbsentAndKeepsTheIndex) {
  const BoundsCase& c = GetParam();
  ReplyBuffer reply = {};
  reply[0] = kPmWrapper;
  reply[2] = 0x10;
  reply[3] = static_cast<std::uint32_t>(c.filler);
  const int second = 4 + c.filler;
  if (second < kReplyElements) reply[second] = 0x20;
  if (second + 1 < kReplyElements) reply[second + 1] = c.count;

  ReplyReader reader(reply);
  ASSERT_TRUE(reader.next(0x10, 0).has_value());
  ASSERT_EQ(reader.index(), second);
  const auto field = reader.next(0x20, c.valueBytes);
  EXPECT_EQ(field.has_value(), c.present);
  EXPECT_EQ(reader.index(), c.indexAfter);
  // Whatever comes next is looked for where the reader stands, inside the buffer or not.
  EXPECT_FALSE(reader.next(0x30, 1).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReplyReaderBounds,
    ::testing::Values(BoundsCase{"FitsExactly", 56, 2, 2, true, 64},
                      BoundsCase{"CountRunsPastTheEnd", 56, 3, 2, false, 60},
                      BoundsCase{"ValueBytesRunPastTheEnd", 57, 1, 2, false, 61},
                      BoundsCase{"ShortCountValueInside", 56, 1, 2, true, 63},
                      BoundsCase{"CountOfLastElementMissing", 59, 0, 0, false, 63},
                      BoundsCase{"HugeCount", 0, 255, 1, false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GarbledReply, WorkoutAnswerRunningPastTheEndLeavesItsFieldUnchanged) {
  Workout w;
  w.state = 3;
  initialise(w);
  // 0x89 fills the reply up to index 60; 0x8D there claims 5 bytes of which only 2 exist.
  Elements reply = {0x1A, 62, 0x89, 56};
  reply.resize(60, 7);
  reply.insert(reply.end(), {0x8D, 5, 9, 9});
  clock.advanceMs(201);
  expectStrokeCycle(9);
  sdk.expect(kWorkoutCommand, reply);
  monitor.poll();
  EXPECT_EQ(monitor.trainingData.workoutType, 7);
  EXPECT_EQ(monitor.trainingData.workoutState, 3);
}

// Builds replies that look like the real ones (the expected codes, in order) but with random
// counts and data lengths, sometimes random elements altogether, and sometimes bits above the
// byte in an element.
class GarbledReplies {
 public:
  explicit GarbledReplies(std::uint32_t seed) : random_(seed) {}

  Elements reply(const std::vector<std::uint32_t>& codes) {
    Elements r;
    if (chance(10)) {
      for (int i = 0; i < kReplyElements; ++i) r.push_back(anyElement());
      return r;
    }
    if (chance(70)) r.insert(r.end(), {kPmWrapper, byte()});
    for (std::uint32_t code : codes) {
      if (chance(10)) continue;  // missing answer
      r.push_back(chance(5) ? byte() : code);
      const std::uint32_t count = chance(50) ? uniform(0, 6) : byte();
      r.push_back(count);
      const std::uint32_t dataLength = chance(70) ? count : uniform(0, 8);
      for (std::uint32_t i = 0; i < dataLength; ++i) r.push_back(anyElement());
    }
    if (r.size() > kReplyElements) r.resize(kReplyElements);
    return r;
  }

  Elements forcePlot() {
    Elements r = {kPmWrapper, byte(), 0x6B, byte(), chance(50) ? uniform(0, 64) : anyElement()};
    const std::uint32_t length = uniform(0, kReplyElements - 5);
    for (std::uint32_t i = 0; i < length; ++i) r.push_back(anyElement());
    return r;
  }

  bool chance(int percent) { return uniform(0, 99) < static_cast<std::uint32_t>(percent); }

 private:
  std::uint32_t uniform(std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random_);
  }
  std::uint32_t byte() { return uniform(0, 255); }
  std::uint32_t anyElement() { return chance(5) ? uniform(0, 0xFFFFFFFFu) : byte(); }

  std::mt19937 random_;
};

TEST_F(GarbledReply, GarbledRepliesNeverReadOutsideTheBuffer) {
  initialise();
  GarbledReplies garble(20240305);
  const std::vector<std::uint32_t> strokeState = {0xBF};
  const std::vector<std::uint32_t> strokeValues = {0xC1, 0xA3, 0xA0, 0xA6, 0xB4,
                                                   0xA7, 0xA0, 0xA1, 0xA3};
  const std::vector<std::uint32_t> strokeStatistics = {0x6E, 0xB0};
  const std::vector<std::uint32_t> workout = {0x89, 0x8D, 0x9F, 0x8E, 0xCF, 0xA0, 0xA3, 0xA0, 0xA1};

  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    sdk.clearScript();
    sdk.clearRecord();
    handler.clear();
    monitor.strokeData.forceCurveCount = static_cast<std::uint16_t>(round % 300);
    // Half the rounds end a stroke so that the stroke values are read too; the others start
    // in Recovery, so that whatever state their reply gives, no stroke ends.
    const bool endStroke = garble.chance(50);
    monitor.phase = endStroke ? StrokePhase::Drive : StrokePhase::Recovery;
    sdk.expect(kStrokeStateCommand, endStroke ? strokeStateReply(4) : garble.reply(strokeState));
    const Elements plot = garble.forcePlot();
    sdk.expect(kForcePlotCommand, plot);
    // Only a reply that claims at least the 32 bytes asked for is followed by another.
    if (elementByte(plot[4]) >= 32) sdk.expect(kForcePlotCommand, forcePlotReply({}));
    if (endStroke) {
      sdk.expect(kStrokeValuesCommand, garble.reply(strokeValues));
      sdk.expect(kStrokeStatisticsCommand, garble.reply(strokeStatistics));
    }
    clock.advanceMs(1001);  // past the interval of every workout state
    sdk.expect(kWorkoutCommand, garble.reply(workout));

    try {
      monitor.poll();
    } catch (const PM3Exception& e) {
      ASSERT_EQ(e.code, 2) << "only a full curve may fail here: " << e.message;
      monitor.strokeData.forceCurveCount = 0;
      continue;
    }
    expectScriptDone();
    ASSERT_LE(monitor.strokeData.forceCurveCount, kForceCurveCapacity);
    for (const auto& points : handler.livePoints) ASSERT_LE(points.size(), 29u);
  }
}

}  // namespace
}  // namespace kelvane::test
