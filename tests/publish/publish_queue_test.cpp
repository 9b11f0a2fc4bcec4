// The bounded queue of messages waiting for the broker: arrival order across live updates
// and summaries, and what a full queue gives up.
#include "publish/publish_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

OutgoingMessage live(const std::string& name) {
  return {name, "{}", false};
}
OutgoingMessage summary(const std::string& name) {
  return {name, "{}", true};
}

std::vector<std::string> drain(PublishQueue& queue) {
  std::vector<std::string> topics;
  while (std::optional<OutgoingMessage> message = queue.pop()) topics.push_back(message->topic);
  return topics;
}

TEST(PublishQueue, GivesMessagesBackInArrivalOrderAcrossKinds) {
  PublishQueue queue(10);
  for (const OutgoingMessage& m : {live("a"), summary("S1"), live("b"), summary("S2"), live("c")}) {
    EXPECT_EQ(queue.push(m), 0u);
  }
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"a", "S1", "b", "S2", "c"}));
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.pop());
}

struct FullQueueCase {
  const char* name;
  std::vector<OutgoingMessage> pushed;  // into a queue of three
  std::vector<std::string> left;
  std::size_t dropped;
};

class FullPublishQueue : public ::testing::TestWithParam<FullQueueCase> {};

TEST_P(FullPublishQueue, DropsTheOldestLiveUpdateFirstAndSummariesLast) {
  PublishQueue queue(3);
  std::size_t dropped = 0;
  for (const OutgoingMessage& m : GetParam().pushed) dropped += queue.push(m);
  EXPECT_EQ(dropped, GetParam().dropped);
  EXPECT_EQ(drain(queue), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullPublishQueue,
    ::testing::Values(
        FullQueueCase{
            "OldestLiveGoes", {live("a"), live("b"), live("c"), live("d")}, {"b", "c", "d"}, 1},
        FullQueueCase{"LiveGoesBeforeAnOlderSummary",
                      {summary("S"), live("a"), live("b"), live("c")},
                      {"S", "b", "c"},
                      1},
        FullQueueCase{"NewSummaryPushesOutLive",
                      {live("a"), summary("S1"), live("b"), summary("S2")},
                      {"S1", "b", "S2"},
                      1},
        FullQueueCase{"OnlySummariesWaitingANewLiveUpdateIsDropped",
                      {summary("S1"), summary("S2"), summary("S3"), live("a")},
                      {"S1", "S2", "S3"},
                      1},
        FullQueueCase{"OnlySummariesWaitingTheOldestSummaryGoes",
                      {summary("S1"), summary("S2"), summary("S3"), summary("S4")},
                      {"S2", "S3", "S4"},
                      1},
        FullQueueCase{"ALongBurstKeepsTheNewest",
                      {live("a"), live("b"), live("c"), live("d"), live("e"), live("f")},
                      {"d", "e", "f"},
                      3}),
    [](const ::testing::TestParamInfo<FullQueueCase>& info) { return info.param.name; });

TEST(PublishQueue, ALimitOfZeroStillHoldsOneMessage) {
  PublishQueue queue(0);
  EXPECT_EQ(queue.push(live("a")), 0u);
  EXPECT_EQ(queue.push(live("b")), 1u);
  EXPECT_EQ(drain(queue), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace kelvane
