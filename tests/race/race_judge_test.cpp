// A whole race over the simulated club on a moved clock: every lane programmed, the
// countdown, a false start that cancels the race, a restart and a result, with each lane's
// time from the common start; raceState only to the pages that asked for race events.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <string>
#include <vector>

#include "race/race_judge.h"
#include "tests/support/client_messages.h"
#include "tests/support/sim_server.h"

namespace kelvane::test {
namespace {

using race::RaceJudge;
using race::StarterCall;

// The server, and a judge on it whose calls the simulated rowers hear.
class RaceRig {
 public:
  explicit RaceRig(const sim::Scenario& scenario)
      : server_(scenario, SimClock::Moved), judge_(server_.handler()) {
    judge_.onCall = [this](StarterCall call) {
      using Call = sim::SimulatedErgometer::RaceCall;
      server_.ergometer().hearRaceCall(call == StarterCall::SitReady    ? Call::SitReady
                                       : call == StarterCall::Attention ? Call::Attention
                                                                        : Call::Row);
    };
    server_.handler().addRecordObserver(&judge_, "race");
    server_.handler().setRaceControl(&judge_);
    judge_.start();
  }
  ~RaceRig() {
    server_.handler().setRaceControl(nullptr);
    server_.handler().removeRecordObserver(&judge_);
    judge_.stop();
  }

  SimServer& server() { return server_; }
  RaceJudge& judge() { return judge_; }

  std::unique_ptr<WsTestClient> page(const std::string& origin) {
    auto client = std::make_unique<WsTestClient>();
    if (!origin.empty()) client->setOrigin(origin);
    EXPECT_TRUE(client->connect("127.0.0.1", server_.port()));
    readUntil(*client, [](const std::vector<Message>& m) { return m.size() >= 2; });
    return client;
  }
  std::string ownOrigin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

 private:
  SimServer server_;
  RaceJudge judge_;
};

sim::Scenario club() {
  sim::Scenario scenario;
  scenario.units = 3;
  scenario.startSeconds = 60;  // nobody rows before the race's start
  scenario.paceSecondsPer500m = 100;
  scenario.unitPacesSecondsPer500m = {95, 100, 110};
  scenario.unitReactionSeconds = {0.2, 0.6, 0.4};
  scenario.falseStartUnit = 1;
  return scenario;
}

bool isRaceState(const std::vector<Message>& m, const char* state) {
  return !m.empty() && m.back().type == "raceState" && m.back().data["state"] == state;
}

TEST(Race, FalseStartCancelsThenARestartIsRowedToAResultFromTheCommonStart) {
  RaceRig rig(club());
  auto quiet = rig.page("");  // a page that never asks for race events
  auto page = rig.page(rig.ownOrigin());
  page->sendText(R"({"messageType":"setOptions","data":{"raceEvents":true}})");
  const std::string start = R"({"messageType":"startRace","data":{"distance":600,"countdown":4,)"
                            R"("names":["Ada","Ben","Cy"]}})";
  page->sendText(start);

  std::vector<std::string> calls;
  const auto recordCalls = [&calls](const std::vector<Message>& m) {
    if (!m.empty() && m.back().type == "raceState") {
      const std::string call = m.back().data["call"].asString();
      if (!call.empty() && (calls.empty() || calls.back() != call)) calls.push_back(call);
    }
  };
  auto got = readUntil(
      *page,
      [&](const std::vector<Message>& m) {
        recordCalls(m);
        return isRaceState(m, "cancelled") || (!m.empty() && m.back().type == "Error");
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(isRaceState(got, "cancelled"))
      << (got.empty() ? "" : got.back().data.toStyledString());
  // Unit 1 pulls at "attention": the race never got to "row".
  EXPECT_EQ(calls, (std::vector<std::string>{"sit ready", "attention"}));
  const Json::Value& cancelled = got.back().data;
  ASSERT_EQ(cancelled["lanes"].size(), 3u);
  for (const Json::Value& lane : cancelled["lanes"]) {
    EXPECT_EQ(lane["falseStart"].asBool(), lane["deviceNr"].asInt() == 1) << lane.toStyledString();
  }
  EXPECT_TRUE(cancelled["start"].isNull());

  // Started again: every lane programmed anew, and this time nobody jumps.
  calls.clear();
  page->sendText(start);
  got = readUntil(
      *page,
      [&](const std::vector<Message>& m) {
        recordCalls(m);
        if (!m.empty() && m.back().type == "raceState" && m.back().data["state"] == "rowing") {
          // Never past the finish, never a place before the start.
          for (const Json::Value& lane : m.back().data["lanes"]) {
            EXPECT_LE(lane["distance"].asDouble(), 600.0);
            EXPECT_GE(lane["place"].asInt(), 1);
          }
        }
        return isRaceState(m, "finished") || isRaceState(m, "cancelled") ||
               (!m.empty() && m.back().type == "Error");
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(isRaceState(got, "finished"))
      << (got.empty() ? "" : got.back().data.toStyledString());
  EXPECT_EQ(calls, (std::vector<std::string>{"sit ready", "attention", "row"}));
  const Json::Value& result = got.back().data;
  EXPECT_EQ(result["start"].asString().size(), 24u)
      << result["start"].asString();  // ...T..:..:..sssZ
  std::vector<Json::Value> byPlace(result["lanes"].begin(), result["lanes"].end());
  std::sort(byPlace.begin(), byPlace.end(), [](const Json::Value& a, const Json::Value& b) {
    return a["place"].asInt() < b["place"].asInt();
  });
  ASSERT_EQ(byPlace.size(), 3u);
  // Paces 1:35, 1:40 and 1:50: the fastest unit wins. Each time is the 600 m at the unit's
  // pace plus its reaction, from the common start (not from the lane's own first stroke).
  const int expectedDevice[] = {0, 1, 2};
  const double expectedSeconds[] = {95 * 1.2 + 0.2, 100 * 1.2 + 0.6, 110 * 1.2 + 0.4};
  for (int place = 0; place < 3; ++place) {
    const Json::Value& lane = byPlace[static_cast<std::size_t>(place)];
    EXPECT_EQ(lane["place"].asInt(), place + 1);
    EXPECT_EQ(lane["deviceNr"].asInt(), expectedDevice[place]) << lane.toStyledString();
    EXPECT_TRUE(lane["finished"].asBool());
    EXPECT_FALSE(lane["falseStart"].asBool());
    EXPECT_EQ(lane["distance"].asDouble(), 600.0);
    EXPECT_NEAR(lane["time"].asDouble() / 1000.0, expectedSeconds[place], 3.0)
        << lane.toStyledString();
  }
  EXPECT_EQ(byPlace[0]["name"].asString(), "Ada");

  // Kept: one finished race, each lane with its 500 m split.
  const std::vector<race::Race> results = rig.judge().results();
  ASSERT_EQ(results.size(), 1u);
  for (const race::Lane& lane : results[0].lanes) {
    ASSERT_EQ(lane.splitsMs.size(), 1u) << lane.name;
    EXPECT_LT(lane.splitsMs[0], lane.timeMs);
  }

  // The page that never asked got the bytes it always did: no race message at all.
  int quietCount = 0;
  while (std::optional<std::string> text = quiet->nextMessage(std::chrono::milliseconds(100))) {
    EXPECT_EQ(text->find("raceState"), std::string::npos) << *text;
    ++quietCount;
  }
  EXPECT_GT(quietCount, 0);  // it was served all along
}

TEST(Race, RequestsAreRefusedWithTheirCodesAndStartNothing) {
  RaceRig rig(club());
  struct Case {
    const char* name;
    bool own;
    std::string request;
    int code;
  };
  const Case cases[] = {
      {"foreign page", false, R"({"messageType":"startRace","data":{"distance":500}})", 107},
      {"foreign cancel", false, R"({"messageType":"cancelRace"})", 107},
      {"too short", true, R"({"messageType":"startRace","data":{"distance":20}})", 108},
      {"no such lane", true, R"({"messageType":"startRace","data":{"distance":500,"devices":[7]}})",
       109},
      {"distance and time", true,
       R"({"messageType":"startRace","data":{"distance":500,"duration":60000}})", 105},
      {"countdown too short", true,
       R"({"messageType":"startRace","data":{"distance":500,"countdown":1}})", 105},
  };
  for (const Case& c : cases) {
    auto page = rig.page(c.own ? rig.ownOrigin() : "http://rowing.example.org");
    page->sendText(c.request);
    const auto got = readUntil(*page, [](const std::vector<Message>& m) {
      return !m.empty() && (m.back().type == "Error" || m.back().type == "raceState");
    });
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got.back().type, "Error") << c.name;
    EXPECT_EQ(got.back().data["code"].asInt(), c.code)
        << c.name << ": " << got.back().data.toStyledString();
  }
  // A second start while one runs is busy; a cancel ends it.
  auto page = rig.page(rig.ownOrigin());
  page->sendText(R"({"messageType":"setOptions","data":{"raceEvents":true}})");
  page->sendText(R"({"messageType":"startRace","data":{"duration":60000,"countdown":10}})");
  readUntil(*page, [](const std::vector<Message>& m) { return isRaceState(m, "countdown"); });
  page->sendText(R"({"messageType":"startRace","data":{"distance":500}})");
  auto got = readUntil(
      *page, [](const std::vector<Message>& m) { return !m.empty() && m.back().type == "Error"; });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().data["code"].asInt(), 109);
  page->sendText(R"({"messageType":"cancelRace"})");
  got = readUntil(*page, [](const std::vector<Message>& m) { return isRaceState(m, "cancelled"); });
  EXPECT_TRUE(isRaceState(got, "cancelled"));
  EXPECT_TRUE(rig.judge().results().empty());
}

}  // namespace
}  // namespace kelvane::test
