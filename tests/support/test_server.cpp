#include "tests/support/test_server.h"

#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/state_lock.h"
#include "tests/support/free_port.h"

namespace kelvane::test {

namespace {

// How often conditions are polled; short against every timeout used.
constexpr std::chrono::milliseconds kPollInterval{10};

bool tryConnect(const std::string& host, std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(host), port), error);
  return !error;
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

bool waitUntilAccepting(const std::string& host, std::uint16_t port,
                        std::chrono::milliseconds timeout) {
  return waitUntil([&] { return tryConnect(host, port); }, timeout);
}

bool connectionRefused(const std::string& host, std::uint16_t port) {
  return !tryConnect(host, port);
}

TestServer::TestServer(std::uint16_t port, const ConnectionLimits& limits)
    : controller_(std::make_unique<ServerController>()),
      port_(port != 0 ? port : freeLoopbackPort()) {
  controller_->setIdentity("WIN", "0.5");
  controller_->setConnectionLimits(limits);
  controller_->setPort(port_);
  Velmor::WebSocketHandler* held = &handler();
  std::shared_ptr<std::atomic<bool>> reached = dataThreadHeld_;
  held->dataLoop().setPauseBetweenPasses([held, reached](std::chrono::milliseconds) {
    reached->store(true);
    while (!held->dataLoop().stopAsked()) std::this_thread::sleep_for(kPollInterval);
  });
  controller_->start();
  waitUntilAccepting("127.0.0.1", port_);
  waitUntil([reached] { return reached->load(); });
}

TestServer::~TestServer() = default;

TestServer::Client TestServer::connectClient(const std::string& host) {
  std::set<ConnectionHandle, std::owner_less<ConnectionHandle>> before;
  withStateLock([&](Velmor::WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
    for (const auto& entry : handler.registry().records()) before.insert(entry.first);
  });
  Client result;
  result.client = std::make_unique<WsTestClient>();
  if (!result.client->connect(host, port_)) {
    result.client.reset();
    return result;
  }
  // The server registers the client in on_open, which may run just after the client sees
  // the handshake's answer.
  waitUntil([&] {
    bool found = false;
    withStateLock([&](Velmor::WebSocketHandler& handler) REQUIRES(kelvane::stateLock) {
      for (const auto& entry : handler.registry().records()) {
        if (before.count(entry.first) == 0) {
          result.handle = entry.first;
          found = true;
        }
      }
    });
    return found;
  });
  return result;
}

void TestServer::withStateLock(const std::function<void(Velmor::WebSocketHandler&)>& action) {
  kelvane::ExclusiveLock lock(kelvane::stateLock);
  action(handler());
}

std::size_t TestServer::registeredCount() {
  kelvane::SharedLock lock(kelvane::stateLock);
  return handler().registry().size();
}

}  // namespace kelvane::test
