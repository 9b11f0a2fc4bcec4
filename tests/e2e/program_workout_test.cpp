// Programming the monitors from a page, end to end over the simulated ergometer on a moved
// clock: the frames go out in the monitor's turn, the simulated monitor rows the programmed
// workout, and only pages of this server's own origin (or of controlOrigins) may do it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/client_messages.h"
#include "tests/support/loopback_http.h"
#include "tests/support/sim_server.h"

namespace kelvane::test {
namespace {

sim::Scenario twoUnits() {
  sim::Scenario scenario;
  scenario.units = 2;
  scenario.startSeconds = 0.5;
  return scenario;
}

std::unique_ptr<WsTestClient> connectFrom(SimServer& server, const std::string& origin) {
  auto client = std::make_unique<WsTestClient>();
  if (!origin.empty()) client->setOrigin(origin);
  EXPECT_TRUE(client->connect("127.0.0.1", server.port()));
  readUntil(*client, [](const std::vector<Message>& m) { return m.size() >= 2; });
  return client;
}

std::string ownOrigin(const SimServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.port());
}

// One HTTP/1.1 GET on a fresh loopback connection: the body of the answer.

bool isType(const std::vector<Message>& m, const char* type) {
  return !m.empty() && m.back().type == type;
}

TEST(ProgramWorkout, OwnPageProgramsADistanceAndTheMonitorRowsIt) {
  SimServer server(twoUnits(), SimClock::Moved);
  auto page = connectFrom(server, ownOrigin(server));
  page->sendText(
      R"({"messageType":"programWorkout","data":{"workoutType":"fixedDistance","distance":300}})");
  const auto answered = readUntil(
      *page, [](const std::vector<Message>& m) { return isType(m, "workoutProgrammed"); });
  ASSERT_TRUE(isType(answered, "workoutProgrammed"));
  const Json::Value& reply = answered.back().data;
  EXPECT_EQ(reply["deviceNr"].asInt(), 0);  // the page's own device, filled in
  EXPECT_EQ(reply["workoutType"].asString(), "fixedDistance");
  EXPECT_EQ(reply["distance"].asInt(), 300);

  const auto ended = readUntil(*page, [](const std::vector<Message>& m) {
    return isType(m, "TrainingDataUpdate") && m.back().data.isMember("hash");
  });
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back().data["workoutType"].asInt(), 3);
  EXPECT_GE(ended.back().data["endDistance"].asUInt(), 300u);
  EXPECT_LT(ended.back().data["endDistance"].asUInt(), 310u);
}

TEST(ProgramWorkout, EveryMonitorIsProgrammedWithMinusOne) {
  SimServer server(twoUnits(), SimClock::Moved);
  auto second = connectFrom(server, "");
  second->sendText(R"({"messageType":"setOptions","data":{"deviceNr":1}})");
  // Programmed only once ready: the second monitor is, once its page has been started.
  readUntil(*second, [](const std::vector<Message>& m) { return isType(m, "Started"); });
  auto page = connectFrom(server, ownOrigin(server));
  page->sendText(
      R"({"messageType":"programWorkout","data":{"deviceNr":-1,"workoutType":"timeIntervals",)"
      R"("duration":20000,"intervals":2,"rest":10000}})");
  std::vector<int> devices;
  readUntil(*page, [&devices](const std::vector<Message>& m) {
    if (isType(m, "workoutProgrammed")) devices.push_back(m.back().data["deviceNr"].asInt());
    if (isType(m, "Error")) ADD_FAILURE() << m.back().data["text"].asString();
    return devices.size() == 2 || isType(m, "Error");
  });
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices, (std::vector<int>{0, 1}));
  // The monitor shows the intervals, rests between them, and is done after the second.
  int rests = 0;
  int previousState = -1;
  const auto ended = readUntil(*page, [&](const std::vector<Message>& m) {
    if (!isType(m, "TrainingDataUpdate")) return false;
    const int state = m.back().data["workoutState"].asInt();
    EXPECT_EQ(m.back().data["workoutType"].asInt(), 8);
    if (state == 3 && previousState != 3) ++rests;
    previousState = state;
    return state == 12;
  });
  EXPECT_EQ(rests, 1);
}

TEST(ProgramWorkout, RefusalsAreAnsweredWithTheirCodesAndChangeNothing) {
  SimServer server(twoUnits(), SimClock::Moved);
  struct Case {
    const char* name;
    std::string origin;
    std::string request;
    int code;
  };
  const std::string own = ownOrigin(server);
  const Case cases[] = {
      {"foreign page", "http://rowing.example.org",
       R"({"workoutType":"fixedDistance","distance":500})", 107},
      {"no origin", "", R"({"workoutType":"fixedDistance","distance":500})", 107},
      {"too short", own, R"({"workoutType":"fixedDistance","distance":50})", 108},
      {"no such monitor", own, R"({"deviceNr":5,"workoutType":"justRow"})", 109},
      {"unknown type", own, R"({"workoutType":"marathon"})", 105},
  };
  for (const Case& c : cases) {
    auto page = connectFrom(server, c.origin);
    page->sendText(R"({"messageType":"programWorkout","data":)" + c.request + "}");
    const auto got = readUntil(*page, [](const std::vector<Message>& m) {
      return isType(m, "Error") || isType(m, "workoutProgrammed");
    });
    ASSERT_TRUE(isType(got, "Error")) << c.name;
    EXPECT_EQ(got.back().data["code"].asInt(), c.code) << c.name;
  }
  // Nothing was programmed: the monitor still rows its just-row workout.
  auto page = connectFrom(server, "");
  const auto updates = readUntil(
      *page, [](const std::vector<Message>& m) { return isType(m, "TrainingDataUpdate"); },
      std::chrono::seconds(20));
  EXPECT_EQ(updates.back().data["workoutType"].asInt(), 1);
}

TEST(MonitorListing, EachMonitorFoundIsListedWithItsModelAndSerial) {
  sim::Scenario scenario = twoUnits();
  scenario.models = {5, 4};
  SimServer server(scenario, SimClock::Moved);
  server.handler().identities().enabled = true;
  auto page = connectFrom(server, "");
  // The identity is read in a turn soon after the monitor is ready.
  Json::Value listing;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    Json::Reader().parse(httpBodyOf(loopbackHttpGet(server.port(), "/monitors")), listing);
    if (listing["monitors"].size() == 2 && listing["monitors"][0]["serial"].asString() != "") break;
    page->nextMessage(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(listing["monitors"].size(), 2u) << listing.toStyledString();
  const Json::Value& first = listing["monitors"][0];
  EXPECT_EQ(first["deviceNr"].asInt(), 0);
  // Discovery asks for the PM4 before the PM5: the scenario's second unit is device 0.
  EXPECT_EQ(first["model"].asInt(), 4);
  EXPECT_EQ(first["serial"].asString(), "430000002");
  EXPECT_TRUE(first["present"].asBool());
  // The second monitor has no page yet: found, not ready.
  EXPECT_FALSE(listing["monitors"][1]["present"].asBool());
}

}  // namespace
}  // namespace kelvane::test
