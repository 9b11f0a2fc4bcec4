// End to end with several monitors on the simulated ergometer: their turns run at once, and
// one monitor's fault (unplugged, then plugged back) is its own.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/forwarding_backend.h"
#include "sdk/sim/sim_error_codes.h"
#include "tests/support/client_messages.h"
#include "tests/support/sim_server.h"

namespace kelvane::test {
namespace {

using std::chrono::milliseconds;

// A page that chooses deviceNr, with phase events, once it has been started on device 0
// (before that no monitor has been counted, and another number is refused), and everything
// it has received.
struct Page {
  Page(SimServer& server, int deviceNr) : client(server.connect()), deviceNr(deviceNr) {}
  std::unique_ptr<WsTestClient> client;
  const int deviceNr;
  std::vector<Message> messages;
  std::size_t chosenAt = 0;  // messages before the choice, once made
  bool chosen = false;
};

// Reads every page until done holds, for at most a minute of real time.
template <typename Done>
bool readPages(std::vector<std::unique_ptr<Page>>& pages, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (auto& page : pages) {
      while (auto text = page->client->nextMessage(milliseconds(1))) {
        Json::Reader reader;
        Json::Value envelope;
        EXPECT_TRUE(reader.parse(*text, envelope)) << *text;
        page->messages.push_back({envelope["messageType"].asString(), envelope["data"]});
        if (!page->chosen && page->messages.back().type == "Started") {
          page->client->sendText("{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":" +
                                 std::to_string(page->deviceNr) + ",\"strokePhaseEvents\":true}}");
          page->chosen = true;
          page->chosenAt = page->messages.size();
        }
      }
    }
  }
  return true;
}

TEST(ManyMonitors, AnUnpluggedMonitorCostsTheOthersNoStrokeAndNoPhase) {
  // Three rowers; the second is unplugged from 4 s to 9 s of the simulation.
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::parseScenario("units=3,start=0.5,rate=30,unplug=4,replug=9,faultunit=1",
                                 &scenario, &error))
      << error;
  SimServer server(scenario, SimClock::MovedWhileServing);
  std::vector<std::unique_ptr<Page>> pages;
  for (int device = 0; device < 3; ++device)
    pages.push_back(std::make_unique<Page>(server, device));

  const auto strokesAfterReplug = [](const std::vector<Message>& m) {
    int strokes = 0;
    for (const Message& message : m) {
      if (message.type == "StrokeDataUpdate" && message.data["workTime"].asDouble() > 10000)
        ++strokes;
    }
    return strokes;
  };
  ASSERT_TRUE(readPages(pages, [&] {
    for (const auto& page : pages) {
      if (strokesAfterReplug(page->messages) < 3) return false;
    }
    return true;
  })) << "the rowers did not all row on after the replug";

  for (int device = 0; device < 3; ++device) {
    SCOPED_TRACE("device " + std::to_string(device));
    const Page& page = *pages[static_cast<std::size_t>(device)];
    const std::vector<Message>& m = page.messages;
    // From the start on the chosen device on.
    std::size_t from = page.chosenAt;
    while (from < m.size() && m[from].type != "Started") ++from;
    ASSERT_LT(from, m.size()) << "never started on its device";
    ASSERT_EQ(countOf(m, "Error", page.chosenAt), countOf(m, "Error", from))
        << "the choice of the device was refused";
    const auto firstStroke =
        std::find_if(m.begin() + static_cast<std::ptrdiff_t>(from), m.end(),
                     [](const Message& x) { return x.type == "StrokeDataUpdate"; });
    ASSERT_NE(firstStroke, m.end());
    ASSERT_LT(firstStroke->data["workTime"].asDouble(), 3500)
        << "started too late to see the unplug";

    std::vector<std::string> phases;
    std::vector<double> strokeTimes;
    std::vector<int> errorCodes;
    int startedAgain = 0;
    for (std::size_t i = from + 1; i < m.size(); ++i) {
      if (m[i].type == "newStrokePhase") phases.push_back(m[i].data["strokePhase"].asString());
      if (m[i].type == "StrokeDataUpdate") strokeTimes.push_back(m[i].data["workTime"].asDouble());
      if (m[i].type == "Error") errorCodes.push_back(m[i].data["code"].asInt());
      if (m[i].type == "Started") {
        ++startedAgain;
        phases.push_back("Started");
      }
    }
    ASSERT_FALSE(errorCodes.empty()) << "every page is told of the monitor's failure";
    EXPECT_EQ(errorCodes.front(), sim::kUnitNotConnected);

    if (device != 1) {
      // Every phase of every stroke, in order, and no stroke missing: at 30 strokes a minute
      // one every 2 s of work time.
      EXPECT_EQ(startedAgain, 0);
      const std::vector<std::string> cycle = {"Catch", "Drive", "Dwell", "Recovery"};
      std::size_t at = 0;
      while (at < cycle.size() && cycle[at] != phases.front()) ++at;
      for (const std::string& phase : phases) {
        ASSERT_EQ(phase, cycle[at % cycle.size()]);
        ++at;
      }
      for (std::size_t i = 1; i < strokeTimes.size(); ++i) {
        EXPECT_LT(strokeTimes[i] - strokeTimes[i - 1], 3000) << "a stroke went missing";
      }
    } else {
      // Its own page: nothing while its rower is away (no other rower's strokes on its
      // number), then "Started" and its strokes again once it is back.
      EXPECT_GE(startedAgain, 1);
      for (double t : strokeTimes) {
        EXPECT_FALSE(t > 4000 && t < 8400) << "a stroke at " << t << " ms while unplugged";
      }
    }
  }
}

// The ergometer's wait for an exchange's delay: until two exchanges have been in their waits
// at one moment, each waits for a partner (another unit's exchange) for up to 300 ms.
class MeetingSleeper {
 public:
  void operator()(std::chrono::microseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    if (waiting_ >= 2) met_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, milliseconds(300), [&] { return met_; });
    --waiting_;
  }
  bool met() {
    std::lock_guard<std::mutex> lock(mutex_);
    return met_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool met_ = false;
};

TEST(ManyMonitors, TheTurnsOfSeveralMonitorsRunAtOnce) {
  // Two monitors whose exchanges each take a while: one monitor's exchange waits only for its
  // own unit, so two of them are under way at one moment.
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::parseScenario("units=2,start=0.5,delay=5", &scenario, &error)) << error;
  SimServer server(scenario, SimClock::MovedWhileServing);
  auto meeting = std::make_shared<MeetingSleeper>();
  server.ergometer().setSleeper([meeting](std::chrono::microseconds wait) { (*meeting)(wait); });
  std::vector<std::unique_ptr<Page>> pages;
  for (int device = 0; device < 2; ++device)
    pages.push_back(std::make_unique<Page>(server, device));
  ASSERT_TRUE(readPages(pages, [&] {
    for (const auto& page : pages) {
      if (countOf(page->messages, "newStrokePhase") < 4) return false;
    }
    return true;
  }));
  EXPECT_TRUE(meeting->met());
}

// The five SDK calls passed on to another backend, which is thereby taken to take one command
// at a time: the data thread then gives the monitors their turns one after the other.
class OneAtATime : public ForwardingBackend {
 public:
  explicit OneAtATime(SdkBackend& next) : ForwardingBackend(next) {}
};

// What the page of device 0 receives, as sent, from its first stroke past 6 s of work time
// on, for 12 strokes, while a second page uses device 1: two rowers of a 60 m workout, which
// ends on the way.
std::vector<std::string> pageOfDeviceZero(bool turnsAtOnce) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::parseScenario("units=2,start=0.5,rate=34,workout=60m,pace=1:40,rest=2",
                                 &scenario, &error))
      << error;
  SimServer server(scenario, SimClock::MovedWhileServing);
  OneAtATime oneAtATime(server.ergometer());
  std::optional<ScopedSdkBackend> serial;
  if (!turnsAtOnce) serial.emplace(&oneAtATime);

  // Each page chooses once discovery has counted the monitors (a number is refused before).
  auto zero = server.connect();
  readUntil(*zero, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; });
  const std::string options =
      ",\"forceGraph\":true,\"liveForceGraph\":true,\"strokePhaseEvents\":true}}";
  zero->sendText("{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":0" + options);
  auto one = server.connect();
  readUntil(*one, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; });
  one->sendText("{\"messageType\":\"setOptions\",\"data\":{\"deviceNr\":1" + options);

  std::vector<std::string> texts;
  bool counting = false;
  int strokes = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (strokes < 12 && std::chrono::steady_clock::now() < deadline) {
    one->nextMessage(milliseconds(0));  // keeps the other page read
    const std::optional<std::string> text = zero->nextMessage(milliseconds(5));
    if (!text) continue;
    Json::Value envelope;
    Json::Reader().parse(*text, envelope);
    const bool stroke = envelope["messageType"].asString() == "StrokeDataUpdate";
    if (stroke && envelope["data"]["workTime"].asDouble() > 6000) counting = true;
    if (!counting) continue;
    texts.push_back(*text);
    if (stroke) ++strokes;
  }
  EXPECT_EQ(strokes, 12);
  return texts;
}

TEST(ManyMonitors, TurnsAtOnceSendEachPageWhatTurnsOneAfterTheOtherSend) {
  const std::vector<std::string> atOnce = pageOfDeviceZero(true);
  const std::vector<std::string> inTurn = pageOfDeviceZero(false);
  ASSERT_EQ(atOnce.size(), inTurn.size());
  for (std::size_t i = 0; i < atOnce.size(); ++i) ASSERT_EQ(atOnce[i], inTurn[i]) << i;
  // The comparison covered live points, phases, strokes with their curves and summaries.
  for (const char* type :
       {"LiveForceUpdate", "newStrokePhase", "StrokeDataUpdate", "TrainingDataUpdate"}) {
    EXPECT_TRUE(std::any_of(atOnce.begin(), atOnce.end(), [&](const std::string& t) {
      return t.find(std::string("\"messageType\":\"") + type + "\"") != std::string::npos;
    })) << type;
  }
}

}  // namespace
}  // namespace kelvane::test
