#include "tests/support/pass_server.h"

#include <json/reader.h>

#include <exception>
#include <future>
#include <set>

#include "service/state_lock.h"
#include "service/wire/json_text.h"
#include "tests/support/free_port.h"
#include "tests/support/test_server.h"

namespace kelvane::test {

PassServer::PassServer() : port_(freeLoopbackPort()) {
  handler.setIdentity("WIN", "0.5");
  handler.setSummarySecret(kTestSecret);

  std::promise<void> built;
  std::future<void> ready = built.get_future();
  serverThread_ = std::thread([&built, this] {
    endpoint_ = std::make_unique<ListenEndpoint>(handler);
    endpoint_->selectLogChannels();
    built.set_value();  // the last use of built: the constructor may go on
    try {
      endpoint_->listen("", port_);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the test server's endpoint failed: " << error.what();
    }
  });
  ready.wait();
  EXPECT_TRUE(waitUntilAccepting("127.0.0.1", port_));
}

PassServer::~PassServer() {
  endpoint_->stop();
  serverThread_.join();
  endpoint_.reset();
}

PassServer::Client PassServer::connectClient() {
  std::set<ConnectionHandle, std::owner_less<ConnectionHandle>> before;
  withStateLock([&](Velmor::WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
    for (const auto& entry : h.registry().records()) before.insert(entry.first);
  });
  Client result;
  result.client = std::make_unique<WsTestClient>();
  if (!result.client->connect("127.0.0.1", port_)) {
    result.client.reset();
    return result;
  }
  // on_open may run just after the client has seen the handshake's answer.
  const bool registered = waitUntil([&] {
    bool found = false;
    withStateLock([&](Velmor::WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
      for (const auto& entry : h.registry().records()) {
        if (before.count(entry.first) == 0) {
          result.handle = entry.first;
          found = true;
        }
      }
    });
    return found;
  });
  EXPECT_TRUE(registered) << "the server did not register the client";
  return result;
}

void PassServer::startOnDeviceZero(std::uint16_t units) {
  scriptUnits(sdk, units);
  pass();
  scriptInitMonitor(sdk);
  pass();
  scriptQuietPoll(sdk);
  pass();
}

std::chrono::milliseconds PassServer::pass() {
  return handler.dataLoop().runDataPass(sdkInitialised);
}

void PassServer::withStateLock(const std::function<void(Velmor::WebSocketHandler&)>& action) {
  kelvane::ExclusiveLock lock(kelvane::stateLock);
  action(handler);
}

void PassServer::asDataThread(const std::function<void(Velmor::WebSocketHandler&)>& action) {
  kelvane::SharedLock lock(kelvane::stateLock);
  action(handler);
}

PassServer::RecordView PassServer::record(const ConnectionHandle& handle) {
  RecordView view{};
  withStateLock([&](Velmor::WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
    const Velmor::DataConnection& r = h.registry().record(handle);
    view = RecordView{r.deviceNr,          r.forceGraph,      r.liveForceGraph,
                      r.strokePhaseEvents, r.serverSessionId, r.state};
  });
  return view;
}

std::vector<std::int32_t> PassServer::monitorStates() {
  std::vector<std::int32_t> states;
  withStateLock([&](Velmor::WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
    for (const Velmor::DataMonitor& m : h.dataLoop().table()) states.push_back(m.monitorState);
  });
  return states;
}

std::vector<std::int32_t> PassServer::clientCounts() {
  std::vector<std::int32_t> counts;
  withStateLock([&](Velmor::WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
    for (const Velmor::DataMonitor& m : h.dataLoop().table()) counts.push_back(m.clientCount);
  });
  return counts;
}

void scriptUnits(ScriptedBackend& sdk, std::uint16_t units) {
  sdk.setDiscovery(kPm5Name, units);
}

void scriptInitMonitor(ScriptedBackend& sdk, const Workout& workout) {
  sdk.expect(kWorkoutCommand, workoutReply(workout));
}

void scriptQuietPoll(ScriptedBackend& sdk) {
  // Stroke state 9 is none the monitor knows, so its phase stays as it is.
  sdk.expect(kStrokeStateCommand, strokeStateReply(9));
  sdk.expect(kForcePlotCommand, forcePlotReply({}));
}

std::string errorPayload(int code, const std::string& text) {
  Json::Value body(Json::objectValue);
  body["code"] = code;
  body["text"] = text;
  Json::Value envelope(Json::objectValue);
  envelope["data"] = body;
  envelope["messageType"] = "Error";
  return writeJsonText(envelope);
}

std::string startedPayload(int nrOfDevices) {
  return "{\"data\":{\"nrOfDevices\":" + std::to_string(nrOfDevices) +
         ",\"platform\":\"WIN\",\"version\":\"0.5\"},\"messageType\":\"Started\"}\n";
}

std::vector<std::string> receivedSoFar(WsTestClient& client) {
  // Messages to one connection leave in the order they were queued, and this request's
  // answer is queued after everything sent so far.
  const std::string barrier = errorPayload(104, "PM error 104, Can not parse Json message");
  client.sendText("hello");
  std::vector<std::string> messages;
  for (;;) {
    std::optional<std::string> next = client.nextMessage();
    if (!next) {
      ADD_FAILURE() << "no answer to the barrier request";
      return messages;
    }
    if (*next == barrier) return messages;
    messages.push_back(*next);
  }
}

Json::Value parseMessage(const std::string& text) {
  Json::Reader reader;
  Json::Value value;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

std::vector<std::string> typesOf(const std::vector<std::string>& messages) {
  std::vector<std::string> types;
  for (const std::string& m : messages) types.push_back(parseMessage(m)["messageType"].asString());
  return types;
}

}  // namespace kelvane::test
