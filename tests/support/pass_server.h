// PassServer, for the client service tests: the handler on a real WebSocket endpoint on
// loopback, with the test thread playing the data thread (it runs the passes itself, one by
// one), a scripted SDK backend and a manual clock installed for the test, and helpers to read
// what clients receive.
//
//   PassServer server;                                // identity "WIN", "0.5"
//   PassServer::Client client = server.connectClient();
//   scriptUnits(server.sdk, 1);                       // one PM5
//   server.pass();                                    // SDK start-up
//   scriptInitMonitor(server.sdk);
//   server.pass();                                    // the monitor is initialised
//   scriptQuietPoll(server.sdk);
//   server.pass();                                    // "Started", summary, a poll
//   std::vector<std::string> got = receivedSoFar(*client.client);
//
// Test thread only, apart from the server thread inside.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "sdk/forwarding_backend.h"
#include "sdk/sdk_backend.h"
#include "server/listen_endpoint.h"
#include "service/web_socket_handler.h"
#include "tests/support/monitor_fixture.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {

// 30 printable characters without a space, as a real secret would be; only tests know it.
inline const std::string kTestSecret = "t3st-S3cret_for+Kelvane/only!~";

// The summary time of every PassServer test: microseconds not zero, so they show.
inline TimePoint testStartTime() {
  return TimePoint(boost::gregorian::date(2017, 6, 1), boost::posix_time::time_duration(18, 4, 9) +
                                                           boost::posix_time::microseconds(46875));
}

// An SDK backend that runs a hook before each call and then forwards it to another backend.
class HookedBackend : public ForwardingBackend {
 public:
  explicit HookedBackend(SdkBackend& next) : ForwardingBackend(next) {}
  std::function<void(SdkCall)> beforeCall;

  std::int16_t ddiInit() override {
    hook(SdkCall::DdiInit);
    return ForwardingBackend::ddiInit();
  }
  std::int16_t csafeInitProtocol(std::uint16_t timeoutMs) override {
    hook(SdkCall::InitProtocol);
    return ForwardingBackend::csafeInitProtocol(timeoutMs);
  }
  std::int16_t discoverPm3s(const char* name, std::uint16_t start, std::uint16_t* count) override {
    hook(SdkCall::Discover);
    return ForwardingBackend::discoverPm3s(name, start, count);
  }
  std::int16_t csafeCommand(std::uint16_t unit, std::uint16_t length, const std::uint32_t* data,
                            std::uint16_t* responseLength, std::uint32_t* response) override {
    hook(SdkCall::Command);
    return ForwardingBackend::csafeCommand(unit, length, data, responseLength, response);
  }

 private:
  void hook(SdkCall call) {
    if (beforeCall) beforeCall(call);
  }
};

class PassServer {
 public:
  struct Client {
    std::unique_ptr<WsTestClient> client;
    ConnectionHandle handle;  // the server's registry key for this client
  };

  PassServer();
  PassServer(const PassServer&) = delete;
  PassServer& operator=(const PassServer&) = delete;
  // Stops the endpoint and joins the server thread.
  ~PassServer();

  // A client connected to /pm3 and registered; its client is null when it could not connect.
  Client connectClient();

  // One data-thread pass; returns the pause the loop would take after it.
  std::chrono::milliseconds pass();
  // The three passes that start the connected clients on device 0 with `units` PM5s:
  // SDK start-up, monitor initialisation, then "Started", the summary and a quiet poll.
  void startOnDeviceZero(std::uint16_t units = 1);
  // Runs action with stateLock held exclusive (as the server thread changes things).
  void withStateLock(const std::function<void(Velmor::WebSocketHandler&)>& action);
  // Runs action with stateLock held shared (as the data thread does during a pass).
  void asDataThread(const std::function<void(Velmor::WebSocketHandler&)>& action);
  // A copy of what the record of handle holds now (under the lock).
  struct RecordView {
    int deviceNr;
    bool forceGraph, liveForceGraph, strokePhaseEvents;
    std::string serverSessionId;
    kelvane::ConnectionState state;
  };
  RecordView record(const ConnectionHandle& handle);
  std::vector<std::int32_t> monitorStates();  // monitorState of every table entry
  std::vector<std::int32_t> clientCounts();

  std::uint16_t port() const { return port_; }

  ScriptedBackend sdk;
  HookedBackend hookedSdk{sdk};
  ManualClock clock{testStartTime()};
  Velmor::WebSocketHandler handler;
  bool sdkInitialised = false;  // the loop's state across the passes run by pass()

 private:
  ScopedSdkBackend installedSdk_{&hookedSdk};
  ScopedClock installedClock_{&clock};
  std::uint16_t port_;
  std::unique_ptr<ListenEndpoint> endpoint_;  // built and run on the server thread
  std::thread serverThread_;
};

// --- Scripts for the monitor behind device numbers ---

// Discovery finds units PM5s (initSdk and every initMonitor count them).
void scriptUnits(ScriptedBackend& sdk, std::uint16_t units);
// The workout reading of one initMonitor.
void scriptInitMonitor(ScriptedBackend& sdk, const Workout& workout = {});
// One poll that changes nothing: a stroke state the monitor keeps its phase on, an empty plot.
void scriptQuietPoll(ScriptedBackend& sdk);

// --- What a client receives ---

// Every message the client has been sent so far, in order: a request the server answers
// ("hello", code 104) is sent after them and everything before its answer is returned.
// Anything the server sent before the request is therefore included.
std::vector<std::string> receivedSoFar(WsTestClient& client);

// The message types of messages (the text's "messageType").
std::vector<std::string> typesOf(const std::vector<std::string>& messages);
// The parsed envelope of one message text.
Json::Value parseMessage(const std::string& text);
// The wire text of an "Error" message.
std::string errorPayload(int code, const std::string& text);
// The wire text of "Started" for nrOfDevices units.
std::string startedPayload(int nrOfDevices);

}  // namespace kelvane::test
