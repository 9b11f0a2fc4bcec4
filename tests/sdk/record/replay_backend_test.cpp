// Replay: which recorded call answers each call, at the recording's pace on a moved clock;
// speed, looping, the end of the recording, and the calls a recording cannot answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sdk/record/replay_backend.h"

namespace kelvane::test {
namespace {

using namespace kelvane::record;

const std::string kHeader =
    "kelvane-recording 1\nprogram Kelvane 0.5\nbackend simulated ergometer\n"
    "started 2024-03-05T07:00:00Z\n";

// Two passes 80 ms apart on a moved clock (each pass at one instant), as the data thread makes
// them: the stroke state, then the force plot drained until it answers no points.
const std::string kTwoPasses =
    "1000 init -> 0\n"
    "1000 discover 0 \"Concept2 Performance Monitor 5 (PM5)\" -> 0 1\n"
    "2000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 02\n"
    "2000 command 0 1A 03 6B 01 20 -> 0 9 1A 07 6B 05 04 11 00 22 00\n"
    "2000 command 0 1A 03 6B 01 20 -> 0 9 1A 07 6B 05 04 33 00 44 00\n"
    "2000 command 0 1A 03 6B 01 20 -> 0 5 1A 03 6B 01 00\n"
    "82000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 04\n"
    "82000 command 0 1A 03 6B 01 20 -> 0 5 1A 03 6B 01 00\n";

const std::vector<std::uint32_t> kStrokeState = {0x1A, 0x01, 0xBF};
const std::vector<std::uint32_t> kForcePlot = {0x1A, 0x03, 0x6B, 0x01, 0x20};

class ReplayTest : public ::testing::Test {
 protected:
  void load(const std::string& body, ReplayOptions options = {}) {
    Recording recording;
    std::string error;
    ASSERT_TRUE(parseRecording(kHeader + body, &recording, &error)) << error;
    replay = std::make_unique<ReplayBackend>(
        std::move(recording), options, [this](const std::string& line) { log.push_back(line); });
    replay->setSleeper([this](std::chrono::microseconds wait) {
      waits.push_back(wait.count());
      clock.advance(boost::posix_time::microseconds(wait.count()));
    });
  }

  // The response elements up to the last non-zero one, or the result code when it fails.
  std::vector<std::uint32_t> command(const std::vector<std::uint32_t>& bytes,
                                     std::uint16_t unit = 0) {
    std::vector<std::uint32_t> elements(bytes);
    std::uint32_t response[64];
    std::fill(std::begin(response), std::end(response), 0xEEu);
    std::uint16_t length = 64;
    const std::int16_t result = replay->csafeCommand(
        unit, static_cast<std::uint16_t>(elements.size()), elements.data(), &length, response);
    if (result != 0) return {static_cast<std::uint32_t>(result)};
    std::size_t used = 64;
    while (used > 0 && response[used - 1] == 0) --used;
    return std::vector<std::uint32_t>(response, response + used);
  }

  std::uint32_t strokeState() { return command(kStrokeState).at(4); }

  // The plot bytes of each answer until one has none, as the monitor layer drains.
  std::vector<std::uint32_t> drain() {
    std::vector<std::uint32_t> points;
    for (int i = 0; i < 10; ++i) {
      std::vector<std::uint32_t> reply = command(kForcePlot);
      reply.resize(64, 0);  // command() trims trailing zeros, and the last points may be 0
      if (reply[4] == 0) return points;
      points.insert(points.end(), reply.begin() + 5, reply.begin() + 5 + reply[4]);
    }
    ADD_FAILURE() << "the drain never ended";
    return points;
  }

  void advanceMs(long ms) { clock.advanceMs(ms); }

  ManualClock clock;
  ScopedClock installed{&clock};
  std::unique_ptr<ReplayBackend> replay;
  std::vector<std::string> log;
  std::vector<std::int64_t> waits;
};

TEST_F(ReplayTest, EachPassIsAnsweredWithTheRecordedPassDrainIncluded) {
  load(kTwoPasses);
  EXPECT_EQ(replay->ddiInit(), 0);  // the replay's clock starts here, at 1000
  std::uint16_t count = 9;
  EXPECT_EQ(replay->discoverPm3s("Concept2 Performance Monitor 5 (PM5)", 0, &count), 0);
  EXPECT_EQ(count, 1u);
  advanceMs(1);  // 2000
  EXPECT_EQ(strokeState(), 2u);
  EXPECT_EQ(drain(), (std::vector<std::uint32_t>{0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0}));
  advanceMs(80);  // 82000
  EXPECT_EQ(strokeState(), 4u);
  EXPECT_EQ(drain(), std::vector<std::uint32_t>{});
  EXPECT_TRUE(waits.empty());
}

TEST_F(ReplayTest, NeverAnswersFromTheFutureAndGivesTheLatestAnswerAgain) {
  load(kTwoPasses);
  replay->ddiInit();
  advanceMs(1);
  EXPECT_EQ(strokeState(), 2u);
  EXPECT_EQ(drain().size(), 8u);
  // A pass 60 ms early of the next recorded one: the monitor has nothing new yet.
  advanceMs(20);
  EXPECT_EQ(strokeState(), 2u);
  EXPECT_EQ(drain(), std::vector<std::uint32_t>{});
  EXPECT_TRUE(waits.empty());
}

TEST_F(ReplayTest, AnAnswerRecordedAMomentLaterIsWaitedFor) {
  // On the real clock the calls of one pass lie microseconds apart.
  load(
      "1000 init -> 0\n"
      "1030 protocol 1000 -> 0\n"
      "2000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 02\n"
      "82000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 04\n");
  EXPECT_EQ(replay->ddiInit(), 0);
  EXPECT_EQ(replay->csafeInitProtocol(1000), 0);
  advanceMs(1);  // 2030
  EXPECT_EQ(strokeState(), 2u);
  advanceMs(75);  // 77030: 4970 us before the recorded pass
  EXPECT_EQ(strokeState(), 4u);
  EXPECT_EQ(waits, (std::vector<std::int64_t>{30, 4970}));
}

TEST_F(ReplayTest, AReplayThatComesLateSkipsToTheLatestPass) {
  load(kTwoPasses);
  replay->ddiInit();
  advanceMs(81);  // both passes have been recorded by now
  EXPECT_EQ(strokeState(), 4u);
  EXPECT_EQ(drain(), std::vector<std::uint32_t>{});
}

TEST_F(ReplayTest, ResponsesFillTheCallersArrayWithinItsCapacity) {
  load(kTwoPasses);
  replay->ddiInit();
  advanceMs(1);
  std::uint32_t command[] = {0x1A, 0x01, 0xBF};
  std::uint32_t response[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  std::uint16_t capacity = 4;
  EXPECT_EQ(replay->csafeCommand(0, 3, command, &capacity, response), 0);
  EXPECT_EQ(capacity, 5u);  // as the recorded backend said
  EXPECT_EQ(std::vector<std::uint32_t>(response, response + 8),
            (std::vector<std::uint32_t>{0x1A, 0x03, 0xBF, 0x01, 9, 9, 9, 9}));
}

TEST_F(ReplayTest, SpeedTwoPlaysTheRecordingInHalfTheTime) {
  load(kTwoPasses, ReplayOptions{2, false});
  replay->ddiInit();
  advanceMs(1);  // 2 ms of recording: 3000
  EXPECT_EQ(strokeState(), 2u);
  clock.advance(boost::posix_time::microseconds(39500));  // 79 ms more: 82000
  EXPECT_EQ(strokeState(), 4u);
  advanceMs(1);  // past the end
  EXPECT_EQ(command(kStrokeState), std::vector<std::uint32_t>{std::uint32_t(kReplayEnded)});
}

TEST_F(ReplayTest, AtTheEndTheMonitorsAnswerAsUnplugged) {
  load(kTwoPasses);
  replay->ddiInit();
  advanceMs(82);  // past 82000, the last call
  EXPECT_EQ(command(kStrokeState), std::vector<std::uint32_t>{std::uint32_t(kReplayEnded)});
  std::uint16_t count = 9;
  EXPECT_EQ(replay->discoverPm3s("Concept2 Performance Monitor 5 (PM5)", 0, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(replay->ddiInit(), 0);
  char text[256] = "";
  replay->errorText(kReplayEnded, text, 255);
  EXPECT_STREQ(text, "The recording has ended: the monitor is unplugged");
  EXPECT_EQ(log, std::vector<std::string>{
                     "Replay: the recording has ended; its monitors are unplugged now"});
}

TEST_F(ReplayTest, ALoopStartsAgainFromTheFirstPass) {
  load(
      "0 init -> 0\n"
      "200000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 02\n"
      "200000 command 0 1A 03 6B 01 20 -> 0 9 1A 07 6B 05 04 11 00 22 00\n"
      "200000 command 0 1A 03 6B 01 20 -> 0 5 1A 03 6B 01 00\n"
      "280000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 04\n"
      "280000 command 0 1A 03 6B 01 20 -> 0 5 1A 03 6B 01 00\n",
      ReplayOptions{1, true});
  replay->ddiInit();
  advanceMs(200);
  EXPECT_EQ(strokeState(), 2u);
  EXPECT_EQ(drain().size(), 4u);
  advanceMs(80);
  EXPECT_EQ(strokeState(), 4u);
  drain();
  // A round lasts from the first call to just after the last: 280.001 ms.
  advanceMs(80);  // 80 ms into the second round: the latest answers stay until 200 ms
  EXPECT_EQ(strokeState(), 4u);
  EXPECT_EQ(drain(), std::vector<std::uint32_t>{});
  advanceMs(121);  // 200 ms into the second round
  EXPECT_EQ(strokeState(), 2u);
  EXPECT_EQ(drain().size(), 4u);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(log, std::vector<std::string>{"Replay: the recording starts again (round 2)"});
}

TEST_F(ReplayTest, ACallTheRecordingNeverSawHasNoAnswer) {
  ReplayOptions options;
  options.nextRunWait = std::chrono::microseconds(500);
  options.runWait = std::chrono::microseconds(500);  // a first answer, too, is waited for so long
  load(kTwoPasses + "82000 errortext -10312 -> 0 \"Monitor unplugged\"\n", options);
  replay->ddiInit();
  EXPECT_EQ(command({0x1A, 0x01, 0xBF}, 1),
            std::vector<std::uint32_t>{std::uint32_t(kNoRecordedAnswer)});
  std::uint16_t count = 9;
  EXPECT_EQ(replay->discoverPm3s("Concept2 Performance Monitor 4 (PM4)", 0, &count),
            kNoRecordedAnswer);
  EXPECT_EQ(count, 0u);
  // The stroke state comes 1 ms later in the recording: too far to wait for here.
  EXPECT_EQ(command(kStrokeState), std::vector<std::uint32_t>{std::uint32_t(kNoRecordedAnswer)});
  char text[256] = "";
  replay->errorText(-10312, text, 255);
  EXPECT_STREQ(text, "Monitor unplugged");
  replay->errorText(kNoRecordedAnswer, text, 255);
  EXPECT_STREQ(text, "The recording holds no answer to this call at this point");
  EXPECT_TRUE(waits.empty());
}

TEST_F(ReplayTest, AForcePlotAskedAgainBeforeTheNextRecordedPassHasNoPointsToGive) {
  // Passes whose force plot was asked once each (the reply held fewer points than asked).
  load(
      "1000 init -> 0\n"
      "2000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 02\n"
      "2000 command 0 1A 03 6B 01 20 -> 0 9 1A 07 6B 05 04 11 00 22 00\n"
      "82000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 02\n"
      "82000 command 0 1A 03 6B 01 20 -> 0 9 1A 07 6B 05 04 33 00 44 00\n");
  replay->ddiInit();
  const auto plot = [&] {
    std::vector<std::uint32_t> reply = command(kForcePlot);
    reply.resize(64, 0);
    return std::vector<std::uint32_t>(reply.begin() + 5, reply.begin() + 5 + reply[4]);
  };
  advanceMs(1);  // 2000
  EXPECT_EQ(strokeState(), 2u);
  EXPECT_EQ(plot(), (std::vector<std::uint32_t>{0x11, 0, 0x22, 0}));
  // A pass in between: the stroke state is the same again, but the points were taken.
  advanceMs(25);
  EXPECT_EQ(strokeState(), 2u);
  EXPECT_EQ(plot(), std::vector<std::uint32_t>{});
  advanceMs(55);  // 82000
  EXPECT_EQ(strokeState(), 2u);
  EXPECT_EQ(plot(), (std::vector<std::uint32_t>{0x33, 0, 0x44, 0}));
}

TEST_F(ReplayTest, AQuestionNotAnsweredYetWaitsForItsFirstAnswerAsWithinARun) {
  // Recorded at a slower pace: the workout was first read 80 ms after the start, and a replay
  // whose passes come 25 ms apart asks it 55 ms before that.
  load(
      "1000 init -> 0\n"
      "81000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 01\n");
  replay->ddiInit();
  advanceMs(25);
  EXPECT_EQ(strokeState(), 1u);
  EXPECT_EQ(waits, (std::vector<std::int64_t>{55000}));
}

TEST_F(ReplayTest, EachUnitNumberKeepsItsMonitorWhileAnotherIsAwayAndBack) {
  // Two monitors; unit 0 is unplugged between the passes at 82 ms and 242 ms and found again
  // at 242 ms. The replay answers each number with its own monitor's recording: unit 1 rows on
  // through the other's absence, unit 0 fails while away, and is itself again once back.
  const std::string pm5 = "\"Concept2 Performance Monitor 5 (PM5)\"";
  load(
      "1000 init -> 0\n"
      "1000 discover 0 " +
      pm5 +
      " -> 0 2\n"
      "2000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 02\n"
      "2000 command 1 1A 01 BF -> 0 5 1A 03 BF 01 04\n"
      "82000 command 0 1A 01 BF -> -10312 64\n"
      "82000 command 1 1A 01 BF -> 0 5 1A 03 BF 01 01\n"
      "162000 discover 0 " +
      pm5 +
      " -> 0 1\n"
      "162000 command 0 1A 01 BF -> -10312 64\n"
      "162000 command 1 1A 01 BF -> 0 5 1A 03 BF 01 02\n"
      "242000 discover 0 " +
      pm5 +
      " -> 0 2\n"
      "242000 command 0 1A 01 BF -> 0 5 1A 03 BF 01 03\n"
      "242000 command 1 1A 01 BF -> 0 5 1A 03 BF 01 03\n");
  replay->ddiInit();
  const auto discover = [&] {
    std::uint16_t count = 9;
    EXPECT_EQ(replay->discoverPm3s("Concept2 Performance Monitor 5 (PM5)", 0, &count), 0);
    return count;
  };
  const auto state = [&](std::uint16_t unit) {
    const std::vector<std::uint32_t> reply = command(kStrokeState, unit);
    return reply.size() == 1 ? static_cast<std::int32_t>(reply[0])
                             : static_cast<std::int32_t>(reply.at(4));
  };
  struct Pass {
    long at;  // ms after the first, on the moved clock
    std::int32_t unit0, unit1;
  };
  const Pass passes[] = {
      {1, 2, 4},
      {81, -10312, 1},
      {161, -10312, 2},
      {241, 3, 3},
  };
  long now = 0;
  for (const Pass& pass : passes) {
    advanceMs(pass.at - now);
    now = pass.at;
    SCOPED_TRACE("pass at " + std::to_string(pass.at));
    EXPECT_EQ(state(1), pass.unit1);
    EXPECT_EQ(state(0), pass.unit0);
  }
  EXPECT_EQ(discover(), 2u);
}

}  // namespace
}  // namespace kelvane::test
