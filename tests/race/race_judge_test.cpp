// A whole race over the simulated club on a moved clock: every lane programmed, the
// countdown, a false start that cancels the race, a restart and a result, with each lane's
// time from the common start; raceState only to the pages that asked for race events.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <algorithm>
#include <string>
#include <vector>

#include "race/race_judge.h"
#include "race/race_results.h"
#include "server/race_pages.h"
#include "tests/support/client_messages.h"
#include "tests/support/loopback_http.h"
#include "tests/support/sim_server.h"

namespace kelvane::test {
namespace {

using race::RaceJudge;
using race::StarterCall;

// One HTTP/1.1 GET on a fresh loopback connection: the whole answer (5 s bound).

// The server, and a judge on it whose calls the simulated rowers hear.
class RaceRig {
 public:
  explicit RaceRig(const sim::Scenario& scenario)
      : server_(scenario, SimClock::Moved), judge_(server_.handler()), results_("") {
    judge_.onFinished = [this](const race::Race& race) { results_.add(race, std::cerr); };
    installRaceResults(&results_);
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
    installRaceResults(nullptr);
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
  race::RaceResults results_;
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

  // Listed and downloadable over HTTP; no other path reaches a file.
  const std::uint16_t port = rig.server().port();
  Json::Value listing;
  ASSERT_TRUE(Json::Reader().parse(httpBodyOf(loopbackHttpGet(port, "/races")), listing));
  ASSERT_EQ(listing["races"].size(), 1u);
  const Json::Value& kept = listing["races"][0];
  EXPECT_EQ(kept["start"], result["start"]);
  EXPECT_EQ(kept["distance"].asInt(), 600);
  ASSERT_EQ(kept["lanes"].size(), 3u);
  EXPECT_EQ(kept["lanes"][0]["time"], result["lanes"][0]["time"]);
  EXPECT_FALSE(kept["lanes"][0].isMember("splits"));
  const std::string csv = loopbackHttpGet(port, "/races/" + kept["id"].asString() + ".csv");
  EXPECT_NE(csv.find("200 OK"), std::string::npos) << csv;
  EXPECT_NE(csv.find("Content-Disposition: attachment"), std::string::npos) << csv;
  EXPECT_NE(httpBodyOf(csv).find("split_500m_s"), std::string::npos) << csv;
  EXPECT_NE(httpBodyOf(csv).find("\r\n1,1,Ada,"), std::string::npos) << csv;
  for (const char* path : {"/races/..%2F..%2Fetc%2Fpasswd.csv", "/races/x.csv", "/races/1.json"}) {
    EXPECT_NE(loopbackHttpGet(port, path).find("404"), std::string::npos) << path;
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

TEST(RaceResults, KeptOnDiskAreReadBackAndNamesCannotBecomeFormulas) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("kelvane-races-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  race::Race race;
  race.id = "20270103T020000-1";
  race.state = "finished";
  race.start = TimePoint(boost::gregorian::date(2027, 1, 3), boost::posix_time::hours(2));
  race.distance = 1000;
  race::Lane first;
  first.deviceNr = 0;
  first.name = "=HYPERLINK(\"x\")";
  first.place = 1;
  first.timeMs = 200000;
  first.distance = 1000;
  first.finished = true;
  first.splitsMs = {99000, 200000};
  race::Lane second = first;
  second.deviceNr = 1;
  second.name = "Ben, jr";
  second.place = 2;
  second.timeMs = 210500;
  second.splitsMs = {101000, 210500};
  race.lanes = {second, first};
  std::ostringstream log;
  {
    race::RaceResults results(folder.string());
    results.add(race, log);
  }
  race::RaceResults again(folder.string());
  again.load(log);
  EXPECT_EQ(log.str(), "");
  Json::Value listing;
  ASSERT_TRUE(Json::Reader().parse(again.listingJson(), listing));
  ASSERT_EQ(listing["races"].size(), 1u);
  EXPECT_EQ(listing["races"][0]["start"].asString(), "2027-01-03T02:00:00.000Z");
  const std::optional<std::string> csv = again.csv(race.id);
  ASSERT_TRUE(csv);
  EXPECT_EQ(*csv,
            "place,lane,name,serial,time_s,distance_m,false_start,split_500m_s,split_1000m_s\r\n"
            "1,1,\"'=HYPERLINK(\"\"x\"\")\",,200.0,1000,no,99.0,200.0\r\n"
            "2,2,\"Ben, jr\",,210.5,1000,no,101.0,210.5\r\n");
  EXPECT_FALSE(again.csv("20270103T020000-2"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelvane::test
