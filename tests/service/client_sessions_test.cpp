// The handler against a real server on loopback, with real WebSocket clients.
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

#include "monitor/pm3_exception.h"
#include "service/state_lock.h"
#include "service/web_socket_handler.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

using kelvane::ConnectionState;
using Velmor::WebSocketHandler;

// Standard output of the test, captured for the log lines.
class CapturedStdout {
 public:
  CapturedStdout() { testing::internal::CaptureStdout(); }
  ~CapturedStdout() {
    if (!taken_) testing::internal::GetCapturedStdout();
  }
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

TEST(Handshake, OnlyTheExactResourceIsAccepted) {
  CapturedStdout output;
  std::string log;
  {
    TestServer server;
    for (const char* resource : {"/PM3", "/pm3/", "/", "/pm3?x=1", "/pm"}) {
      WsTestClient client;
      EXPECT_FALSE(client.connect("127.0.0.1", server.port(), resource)) << resource;
      EXPECT_EQ(client.handshakeStatus(), 404) << resource;
    }
    // On the wire: the library's reason text and no body.
    const std::string answer = kelvane::test::rawHandshakeAnswer("127.0.0.1", server.port(), "/");
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.find("Content-Length:"), std::string::npos) << answer;
    EXPECT_EQ(server.registeredCount(), 0u);
    server.withStateLock([](WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
      EXPECT_TRUE(handler.dataLoop().table().empty());
    });

    WsTestClient accepted;
    ASSERT_TRUE(accepted.connect("::1", server.port(), "/pm3"));
    EXPECT_EQ(accepted.handshakeStatus(), 101);
  }
  log = output.take();
  for (const char* resource : {"/PM3", "/pm3/", "/", "/pm3?x=1", "/pm"}) {
    EXPECT_NE(log.find(std::string("Request for unknown resource ") + resource + "\n"),
              std::string::npos)
        << resource << "\n"
        << log;
  }
  // One client line pair: the accepted client only.
  const auto endsWith = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  int clientLines = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("client ", 0) == 0 &&
        (endsWith(line, " listening.") || endsWith(line, " disconnected.")))
      ++clientLines;
  }
  EXPECT_EQ(clientLines, 2) << log;
}

TEST(ClientSessions, OpenRegistersAWaitingClientAndCloseForgetsIt) {
  CapturedStdout output;
  std::string id;
  {
    TestServer server;
    TestServer::Client first = server.connectClient();
    ASSERT_TRUE(first.client);
    server.withStateLock([&](WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
      ASSERT_EQ(handler.registry().size(), 1u);
      const Velmor::DataConnection& record = handler.registry().record(first.handle);
      EXPECT_EQ(record.handler, &handler);
      EXPECT_EQ(record.deviceNr, 0);
      EXPECT_TRUE(record.forceGraph);
      EXPECT_FALSE(record.liveForceGraph);
      EXPECT_TRUE(record.strokePhaseEvents);
      EXPECT_TRUE(record.reportNextError);
      EXPECT_EQ(record.serverSessionId, "");
      EXPECT_EQ(record.state, ConnectionState::AwaitingStart);
      ASSERT_EQ(handler.dataLoop().table().size(), 1u);
      EXPECT_EQ(handler.dataLoop().table()[0].unit, 0);
      EXPECT_EQ(handler.dataLoop().table()[0].clientCount, 1);
      EXPECT_EQ(handler.dataLoop().table()[0].monitorState, 1);
    });
    // Nothing is sent on open: the first message the client receives is one sent after it
    // (a connection's messages keep their order).
    server.handler().fanOut().sendError(103, "after", first.handle);
    EXPECT_EQ(first.client->nextMessage(),
              "{\"data\":{\"code\":103,\"text\":\"after\"},\"messageType\":\"Error\"}\n");

    std::ostringstream expectedId;
    expectedId << std::hex << std::uppercase << std::setw(sizeof(void*) * 2) << std::setfill('0')
               << reinterpret_cast<std::uintptr_t>(first.handle.lock().get());
    id = expectedId.str();

    first.client->close();
    ASSERT_TRUE(first.client->waitClosed());
    ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 0; }));
    server.withStateLock([](WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
      EXPECT_TRUE(handler.dataLoop().table().empty());
    });
  }
  const std::string log = output.take();
  ASSERT_EQ(id.size(), sizeof(void*) * 2);
  EXPECT_NE(log.find("client " + id + " listening.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("client " + id + " disconnected.\n"), std::string::npos) << log;
  EXPECT_LT(log.find("client " + id + " listening.\n"),
            log.find("client " + id + " disconnected.\n"));
}

TEST(ClientSessions, MonitorTableFollowsTheDeviceNumbersInUse) {
  TestServer server;
  TestServer::Client onZero = server.connectClient();
  TestServer::Client onTwo = server.connectClient("::1");
  ASSERT_TRUE(onZero.client && onTwo.client);
  server.withStateLock([&](WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
    handler.registry().record(onTwo.handle).deviceNr = 2;
    handler.dataLoop().updateMonitorTable();
    ASSERT_EQ(handler.dataLoop().table().size(), 3u);
    for (std::uint16_t i = 0; i < 3; ++i) EXPECT_EQ(handler.dataLoop().table()[i].unit, i);
    EXPECT_EQ(handler.dataLoop().table()[0].clientCount, 1);
    EXPECT_EQ(handler.dataLoop().table()[1].clientCount, 0);
    EXPECT_EQ(handler.dataLoop().table()[2].clientCount, 1);
    EXPECT_EQ(&handler.dataLoop().getMonitor(2), &handler.dataLoop().table()[2]);
    for (int outside : {-1, 3}) {
      try {
        handler.dataLoop().getMonitor(outside);
        ADD_FAILURE() << "no error for device " << outside;
      } catch (const PM3Exception& error) {
        EXPECT_EQ(error.code, 106);
        EXPECT_EQ(error.message, "PM error 106, Device number out of range");
      }
    }
  });

  onTwo.client->close();
  ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 1; }));
  server.withStateLock([](WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
    ASSERT_EQ(handler.dataLoop().table().size(), 1u);
    EXPECT_EQ(handler.dataLoop().table()[0].clientCount, 1);
  });

  onZero.client->close();
  ASSERT_TRUE(waitUntil([&] { return server.registeredCount() == 0; }));
  server.withStateLock([](WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
    EXPECT_TRUE(handler.dataLoop().table().empty());
  });
}

TEST(ClientSessions, StartedAndErrorPayloadsAreExact) {
  TestServer server;
  TestServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  server.withStateLock([&](WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
    Velmor::DataMonitor monitor;
    monitor.unitCount = 1;
    handler.fanOut().sendStarted(monitor, client.handle);
    const PM3Exception parseError(104, "Can not parse Json message");
    handler.fanOut().sendError(parseError.code, parseError.message, client.handle);
  });
  EXPECT_EQ(client.client->nextMessage(),
            "{\"data\":{\"nrOfDevices\":1,\"platform\":\"WIN\",\"version\":\"0.5\"},"
            "\"messageType\":\"Started\"}\n");
  EXPECT_EQ(client.client->nextMessage(),
            "{\"data\":{\"code\":104,\"text\":\"PM error 104, Can not parse Json message\"},"
            "\"messageType\":\"Error\"}\n");
}

TEST(ClientSessions, ErrorsReachRunningClientsAlwaysAndWaitingClientsOnce) {
  TestServer server;
  TestServer::Client waiting = server.connectClient();
  TestServer::Client running = server.connectClient();
  ASSERT_TRUE(waiting.client && running.client);
  // Device numbers do not filter errors: the running client uses another monitor.
  server.withStateLock([&](WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
    handler.registry().record(running.handle).state = ConnectionState::Running;
    handler.registry().record(running.handle).deviceNr = 1;
    handler.dataLoop().updateMonitorTable();
    handler.fanOut().sendErrorToClients(1, "first", 0);
    handler.fanOut().sendErrorToClients(-10, "second", 0);
  });
  const auto error = [](int code, const std::string& text) {
    return "{\"data\":{\"code\":" + std::to_string(code) + ",\"text\":\"" + text +
           "\"},\"messageType\":\"Error\"}\n";
  };
  EXPECT_EQ(running.client->nextMessage(), error(1, "first"));
  EXPECT_EQ(running.client->nextMessage(), error(-10, "second"));
  EXPECT_EQ(waiting.client->nextMessage(), error(1, "first"));

  // Once it has been running again, a waiting client is told the next error, and only that.
  server.withStateLock([&](WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
    Velmor::DataConnection& record = handler.registry().record(waiting.handle);
    EXPECT_FALSE(record.reportNextError);
    record.state = ConnectionState::Running;
    handler.fanOut().sendErrorToClients(2, "third", 0);
    record.state = ConnectionState::AwaitingStart;
    handler.fanOut().sendErrorToClients(2, "fourth", 0);
    handler.fanOut().sendErrorToClients(2, "fifth", 0);
  });
  EXPECT_EQ(waiting.client->nextMessage(), error(2, "third"));
  EXPECT_EQ(waiting.client->nextMessage(), error(2, "fourth"));
  for (const char* text : {"third", "fourth", "fifth"}) {
    EXPECT_EQ(running.client->nextMessage(), error(2, text));
  }
  // "fifth" never comes: the next message is one sent after it.
  server.handler().fanOut().sendError(103, "after", waiting.handle);
  EXPECT_EQ(waiting.client->nextMessage(), error(103, "after"));
}

TEST(ClientSessions, SendingToAClosingOrClosedConnectionDoesNothing) {
  TestServer server;
  TestServer::Client client = server.connectClient();
  ASSERT_TRUE(client.client);
  const kelvane::ConnectionHandle handle = client.handle;
  client.client->close();
  // Sends while the close handshake runs, then after the server has forgotten the client.
  ASSERT_TRUE(waitUntil([&] {
    EXPECT_NO_THROW(server.handler().fanOut().sendError(103, "late", handle));
    return server.registeredCount() == 0;
  }));
  EXPECT_NO_THROW(server.handler().fanOut().sendError(103, "late", handle));
  EXPECT_NO_THROW(server.handler().fanOut().sendMessage("Started", Json::Value(), handle));
  EXPECT_TRUE(waitUntil([] { return kelvane::OutgoingPool::inUse() == 0; }));
}

}  // namespace
}  // namespace kelvane::test
