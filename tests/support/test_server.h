// TestServer: a real server (a fresh ServerController, not the process's instance) listening
// on a free loopback port, and helpers to connect clients to it.
//
//   kelvane::test::TestServer server;                // identity "WIN", "0.5"; started
//   auto first = server.connectClient();             // open and registered
//   server.withStateLock([&](Velmor::WebSocketHandler& h) REQUIRES(kelvane::stateLock) {
//     h.registry().record(first.handle).deviceNr = 2;   // exclusive stateLock held here
//     h.dataLoop().updateMonitorTable();
//   });
//
// Destroying it stops the server and its data thread and joins them.
// Test-thread use only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/server_controller.h"
#include "service/endpoint_config.h"
#include "service/web_socket_handler.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {

// True once host:port accepts TCP connections (within timeout).
bool waitUntilAccepting(const std::string& host, std::uint16_t port,
                        std::chrono::milliseconds timeout = kDefaultWait);
// True when a TCP connection to host:port is refused right now.
bool connectionRefused(const std::string& host, std::uint16_t port);

// Polls condition until it holds or timeout passes.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kDefaultWait);

class TestServer {
 public:
  struct Client {
    std::unique_ptr<WsTestClient> client;
    ConnectionHandle handle;  // the server's handle of this client (its registry key)
  };

  // Starts on a free port (or the given one) and waits until it accepts connections.
  // The data thread runs one pass (before any client connects) and is then held in its
  // pause until the server stops, so that the tests see only what they cause themselves.
  // limits: the per-connection bounds the server starts with.
  explicit TestServer(std::uint16_t port = 0, const ConnectionLimits& limits = ConnectionLimits());
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer();

  ServerController& controller() { return *controller_; }
  Velmor::WebSocketHandler& handler() { return controller_->webSocketHandler(); }
  std::uint16_t port() const { return port_; }

  // A client connected to /pm3 and registered by the server (host "127.0.0.1" or "::1").
  // The client is null when it could not connect.
  Client connectClient(const std::string& host = "127.0.0.1");

  // Runs action with stateLock held exclusive.
  void withStateLock(const std::function<void(Velmor::WebSocketHandler&)>& action);
  // Number of registered connections (read under stateLock shared).
  std::size_t registeredCount();

 private:
  std::unique_ptr<ServerController> controller_;
  std::uint16_t port_;
  // Set by the data thread when it reaches its first pause; read by the constructor.
  std::shared_ptr<std::atomic<bool>> dataThreadHeld_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kelvane::test
