// End to end with a club's row at real speed (FakeMonitorRow: real USB backend, a bus with a
// real bus's timing, rowers on real time) and real pages on loopback: a monitor that stops
// answering costs only its own pages, a monitor plugged in while others are served is found
// and a page can move to it, and a neighbour's errors reach a page once a second at most,
// naming their device for a page that asks.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/sdk_backend.h"
#include "server/server_controller.h"
#include "tests/support/client_messages.h"
#include "tests/support/fake_monitor_row.h"
#include "tests/support/free_port.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// The row's backend served by the whole server on loopback.
class RowServer {
 public:
  explicit RowServer(int monitors, const std::function<void(FakeMonitorRow&)>& before = {})
      : row_(options(monitors, log_)) {
    if (before) before(row_);
    installed_ = std::make_unique<ScopedSdkBackend>(&row_.backend());
    controller_.setIdentity("LINUX", "row");
    controller_.setPort(port_);
    controller_.start();
    EXPECT_TRUE(waitUntilAccepting("127.0.0.1", port_));
  }

  // A page started on deviceNr with phase events (and extra options), once the server had
  // started it on device 0; nullptr when it was not.
  std::unique_ptr<WsTestClient> page(int deviceNr, const std::string& extra = "") {
    auto client = std::make_unique<WsTestClient>();
    if (!client->connect("127.0.0.1", port_)) return nullptr;
    readUntil(
        *client, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; },
        milliseconds(10000));
    client->sendText(R"({"messageType":"setOptions","data":{"deviceNr":)" +
                     std::to_string(deviceNr) + R"(,"strokePhaseEvents":true)" + extra + "}}");
    if (deviceNr != 0 || !extra.empty()) {
      readUntil(
          *client, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; },
          milliseconds(10000));
    }
    return client;
  }

  FakeMonitorRow& row() { return row_; }
  std::uint16_t port() const { return port_; }
  bool logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    return std::any_of(log_->lines.begin(), log_->lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

 private:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  static FakeMonitorRowOptions options(int monitors, const std::shared_ptr<Log>& log) {
    FakeMonitorRowOptions o;
    o.monitors = monitors;
    o.log = [log](const std::string& line) {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->lines.push_back(line);
    };
    return o;
  }

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  FakeMonitorRow row_;
  std::unique_ptr<ScopedSdkBackend> installed_;
  std::uint16_t port_ = freeLoopbackPort();
  ServerController controller_;  // last: stopped before the backend goes
};

// Every message that arrives within duration.
std::vector<Message> readFor(WsTestClient& client, milliseconds duration) {
  std::vector<Message> got;
  const auto until = Steady::now() + duration;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Steady::now());
    if (left.count() <= 0) break;
    const std::optional<std::string> text = client.nextMessage(left);
    if (!text) break;
    Json::Value envelope;
    Json::Reader().parse(*text, envelope);
    got.push_back({envelope["messageType"].asString(), envelope["data"]});
  }
  return got;
}

TEST(MonitorRowFaults, ASilentMonitorCostsOnlyItsOwnPagesAndPagesOpenMeanwhile) {
  RowServer server(2);
  auto onFirst = server.page(0, R"(,"errorDeviceNr":true)");
  auto onSecond = server.page(1);
  ASSERT_TRUE(onFirst && onSecond);
  readFor(*onFirst, milliseconds(300));

  // The second monitor stays plugged in but answers nothing: each of its exchanges waits
  // out the reply time-out (1 s).
  server.row().bus().setFault(1, MonitorFault::Silent, 0);
  const auto from = Steady::now();
  // A page opening meanwhile is started at once.
  WsTestClient newcomer;
  ASSERT_TRUE(newcomer.connect("127.0.0.1", server.port()));
  readUntil(
      newcomer, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; },
      milliseconds(5000));
  EXPECT_LT(Steady::now() - from, milliseconds(500)) << "the new page waited for the bus";

  const std::vector<Message> first = readFor(*onFirst, milliseconds(3000));
  const auto to = Steady::now();
  // The first monitor's page sees every phase its rower made meanwhile (less the last, which
  // may be on its way).
  int made = 0;
  std::uint8_t previous = server.row().rower(0).stateAt(from);
  for (const auto& change : server.row().rower(0).changesBetween(from, to - milliseconds(200))) {
    // States 0 and 1 are both the catch.
    if (!((previous <= 1) && (change.state <= 1))) ++made;
    previous = change.state;
  }
  EXPECT_GE(static_cast<int>(countOf(first, "newStrokePhase")), made - 1);
  for (const Message& m : first) {
    // Every page hears every monitor's errors: these are the silent neighbour's.
    if (m.type == "Error") {
      EXPECT_EQ(m.data["deviceNr"], 1) << m.data["text"].asString();
    }
  }
  EXPECT_EQ(countOf(first, "Started"), 0u) << "the first monitor was never lost";

  // The silent monitor's page hears it is lost; once it answers again it is started again.
  const std::vector<Message> second = readUntil(
      *onSecond, [](const std::vector<Message>& m) { return countOf(m, "Error") >= 1; },
      milliseconds(5000));
  server.row().bus().setFault(1, MonitorFault::None, 0);
  readUntil(
      *onSecond, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; },
      milliseconds(5000));
}

TEST(MonitorRowFaults, AMonitorPluggedInWhileOthersAreServedIsFoundAndAPageMovesToIt) {
  // The second monitor is not plugged in when the server starts.
  RowServer server(2, [](FakeMonitorRow& row) { row.unplug(1); });
  auto page = std::make_unique<WsTestClient>();
  ASSERT_TRUE(page->connect("127.0.0.1", server.port()));
  const std::vector<Message> started = readUntil(
      *page, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; },
      milliseconds(10000));
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back().data["nrOfDevices"], 1);
  readFor(*page, milliseconds(1200));  // served a while

  server.row().replug(1);
  const auto plugged = Steady::now();
  // Each "reset" starts the page again: its Started counts the monitors found by then.
  int found = 1;
  while (found < 2 && Steady::now() - plugged < milliseconds(4000)) {
    page->sendText(R"({"messageType":"reset","data":{}})");
    const std::vector<Message> again = readUntil(
        *page, [](const std::vector<Message>& m) { return countOf(m, "Started") >= 1; },
        milliseconds(3000));
    for (const Message& m : again) {
      if (m.type == "Started") found = m.data["nrOfDevices"].asInt();
    }
    if (found < 2) readFor(*page, milliseconds(100));
  }
  EXPECT_EQ(found, 2);
  EXPECT_LT(Steady::now() - plugged, milliseconds(3000)) << "found within 2 s, and a page told";
  EXPECT_TRUE(server.logged("USB: found PM5 serial " + FakeMonitorRow::serialOf(1) + " at "));

  page->sendText(R"({"messageType":"setOptions","data":{"deviceNr":1,"strokePhaseEvents":true}})");
  const std::vector<Message> moved = readUntil(
      *page,
      [](const std::vector<Message>& m) {
        return countOf(m, "Started") >= 1 && countOf(m, "newStrokePhase") >= 1;
      },
      milliseconds(6000));
  EXPECT_EQ(countOf(moved, "Error"), 0u);
}

TEST(MonitorRowFaults, ANeighboursErrorsReachAPageOnceASecondNamingTheirDevice) {
  RowServer server(2);
  auto plain = server.page(0);
  auto naming = server.page(0, R"(,"errorDeviceNr":true)");
  auto onSecond = server.page(1);
  ASSERT_TRUE(plain && naming && onSecond);
  readFor(*plain, milliseconds(200));
  readFor(*naming, milliseconds(200));

  server.row().unplug(1);
  const std::vector<Message> told = readFor(*plain, milliseconds(3000));
  const std::vector<Message> named = readFor(*naming, milliseconds(100));
  server.row().replug(1);
  // Each distinct error of the unplugged monitor once a second at most (its unplugging, then
  // its initialisations that find no unit), where every pass used to repeat them.
  const std::size_t errors = countOf(told, "Error");
  EXPECT_GE(errors, 1u);
  EXPECT_LE(errors, 8u);
  EXPECT_GE(countOf(told, "newStrokePhase"), 1u) << "the page's own monitor kept serving";
  for (const Message& m : told) {
    if (m.type == "Error") {
      EXPECT_FALSE(m.data.isMember("deviceNr"));
    }
  }
  std::size_t namedErrors = 0;
  for (const Message& m : named) {
    if (m.type != "Error") continue;
    ++namedErrors;
    EXPECT_EQ(m.data["deviceNr"], 1);
  }
  EXPECT_GE(namedErrors + countOf(told, "Error"), 2u);
}

}  // namespace
}  // namespace kelvane::test
