// The server controller with a real endpoint on loopback and real WebSocket clients.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "server/server_controller.h"
#include "tests/support/free_port.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

// Standard output and standard error of the test, captured for the log lines.
class CapturedOutput {
 public:
  CapturedOutput() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~CapturedOutput() {
    if (!taken_) take();
  }
  // Ends the capture; call once the threads that write have ended.
  void take() {
    taken_ = true;
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }
  std::string out;
  std::string err;

 private:
  bool taken_ = false;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string startLine(std::uint16_t port) {
  return "Starting pm 3 server on port " + std::to_string(port) + "\n";
}

TEST(ServerController, ListensOnBothLoopbackAddressesAtThePortStoredBeforeStart) {
  CapturedOutput output;
  const std::uint16_t port = freeLoopbackPort();
  {
    ServerController controller;
    EXPECT_EQ(controller.currentPort(), ServerController::kDefaultPort);
    controller.setPort(port);
    EXPECT_EQ(controller.currentPort(), port);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.hasServerThread());
    controller.start();
    ASSERT_TRUE(waitUntilAccepting("127.0.0.1", port));
    EXPECT_TRUE(controller.isRunning());
    for (const char* host : {"127.0.0.1", "::1"}) {
      WsTestClient client;
      EXPECT_TRUE(client.connect(host, port)) << host;
      client.close();
      EXPECT_TRUE(client.waitClosed()) << host;
    }
  }
  output.take();
  EXPECT_TRUE(contains(output.out, startLine(port))) << output.out;
  // The endpoint's access log has its connect and disconnect lines on standard output.
  EXPECT_TRUE(contains(output.out, "] [connect] WebSocket Connection [::ffff:127.0.0.1]:"))
      << output.out;
  EXPECT_TRUE(contains(output.out, "] [connect] WebSocket Connection [::1]:")) << output.out;
  EXPECT_TRUE(contains(output.out, "] [disconnect] Disconnect close local:[1000]")) << output.out;
  // Ending for good (only a test's controller does) writes both closing lines, in order.
  const auto listening = output.out.find("Stoped Listening \n");
  const auto dataThread = output.out.find("Stoped data thread \n");
  ASSERT_NE(listening, std::string::npos) << output.out;
  ASSERT_NE(dataThread, std::string::npos) << output.out;
  EXPECT_LT(listening, dataThread);
  EXPECT_EQ(output.err, "");
}

// Pages that open while the server thread is held up wait in the kernel's listen queue; once
// it is free, every one of them is accepted and opened, more than one turn's batch of accepts,
// and a burst that comes after the queue has run dry is accepted too.
TEST(ServerController, AcceptsEveryConnectionWaitingBeyondOneTurnAndTheBurstAfterIt) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  constexpr int kBurst = 300;  // past the 256 accepts of one turn
  TestServer server;
  const std::string request =
      "GET /pm3 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> pages;
  for (int burst = 1; burst <= 2; ++burst) {
    // The server thread stops at the first page's registration, behind the lock held here;
    // the pages after it queue up in the kernel meanwhile.
    server.withStateLock([&](Velmor::WebSocketHandler&) {
      for (int i = 0; i < kBurst; ++i) {
        auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io);
        socket->connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
        boost::asio::write(*socket, boost::asio::buffer(request));
        pages.push_back(std::move(socket));
      }
    });
    for (std::size_t i = pages.size() - kBurst; i < pages.size(); ++i) {
      boost::asio::streambuf answer;
      boost::system::error_code error;
      boost::asio::read_until(*pages[i], answer, "\r\n", error);
      std::string line;
      std::istream in(&answer);
      std::getline(in, line);
      ASSERT_EQ(line, "HTTP/1.1 101 Switching Protocols\r") << "burst " << burst << ", page " << i;
    }
    EXPECT_TRUE(waitUntil([&] { return server.registeredCount() == pages.size(); }))
        << "burst " << burst << ": " << server.registeredCount() << " of " << pages.size();
  }
}

TEST(ServerController, PortChangeClosesEveryClientWithGoingAwayAndListensOnTheNewPort) {
  CapturedOutput output;
  const std::uint16_t oldPort = freeLoopbackPort();
  const std::uint16_t newPort = freeLoopbackPort();
  {
    TestServer server(oldPort);
    TestServer::Client first = server.connectClient();
    TestServer::Client second = server.connectClient("::1");
    ASSERT_TRUE(first.client && second.client);
    const kelvane::Thread* dataThread = server.handler().dataLoop().dataThreadObject();
    ASSERT_NE(dataThread, nullptr);

    server.controller().setPort(newPort);
    for (WsTestClient* client : {first.client.get(), second.client.get()}) {
      ASSERT_TRUE(client->waitClosed());
      EXPECT_EQ(client->closeCode(), 1001);
      EXPECT_EQ(client->closeReason(), "");
    }
    ASSERT_TRUE(waitUntilAccepting("127.0.0.1", newPort));
    EXPECT_TRUE(connectionRefused("127.0.0.1", oldPort));
    EXPECT_TRUE(server.controller().isRunning());
    // The handler carries on: the closes reached it, and the data thread is the same.
    EXPECT_EQ(server.registeredCount(), 0u);
    EXPECT_EQ(server.handler().dataLoop().dataThreadObject(), dataThread);

    WsTestClient again;
    EXPECT_TRUE(again.connect("::1", newPort));
    EXPECT_TRUE(waitUntil([&] { return server.registeredCount() == 1; }));
    again.close();
    EXPECT_TRUE(again.waitClosed());
  }
  output.take();
  const auto firstStart = output.out.find(startLine(oldPort));
  const auto secondStart = output.out.find(startLine(newPort));
  ASSERT_NE(firstStart, std::string::npos) << output.out;
  ASSERT_NE(secondStart, std::string::npos) << output.out;
  EXPECT_LT(firstStart, secondStart);
  // The closing lines come from the test's teardown only, after the second pass began.
  EXPECT_GT(output.out.find("Stoped Listening \n"), secondStart);
  EXPECT_EQ(output.err, "");
}

TEST(ServerController, SettingTheSamePortWhileRunningRestartsTheEndpoint) {
  CapturedOutput output;
  std::uint16_t port = 0;
  {
    TestServer server;
    port = server.port();
    TestServer::Client client = server.connectClient();
    ASSERT_TRUE(client.client);
    server.controller().setPort(port);
    ASSERT_TRUE(client.client->waitClosed());
    EXPECT_EQ(client.client->closeCode(), 1001);
    // The old endpoint stopped listening before it closed the client; the new one listens
    // once the server thread has replaced it.
    ASSERT_TRUE(waitUntilAccepting("127.0.0.1", port));
    TestServer::Client again = server.connectClient();
    EXPECT_TRUE(again.client);
  }
  output.take();
  const auto first = output.out.find(startLine(port));
  ASSERT_NE(first, std::string::npos) << output.out;
  EXPECT_NE(output.out.find(startLine(port), first + 1), std::string::npos) << output.out;
}

TEST(ServerController, RestartsAskedForAtAnyMomentEndOnTheLatestPort) {
  for (int round = 0; round < 4; ++round) {
    const std::uint16_t ports[] = {freeLoopbackPort(), freeLoopbackPort(), freeLoopbackPort()};
    ServerController controller;
    controller.setPort(ports[0]);
    controller.start();
    // Before the first endpoint exists, while one is replaced, and while one listens.
    controller.setPort(ports[1]);
    if (round % 2 == 1) {
      ASSERT_TRUE(waitUntil([&] { return controller.isRunning(); }));
    }
    controller.setPort(ports[2]);
    controller.setPort(ports[2]);
    ASSERT_TRUE(waitUntilAccepting("127.0.0.1", ports[2])) << "round " << round;
    WsTestClient client;
    EXPECT_TRUE(client.connect("127.0.0.1", ports[2])) << "round " << round;
    EXPECT_TRUE(connectionRefused("127.0.0.1", ports[0])) << "round " << round;
    EXPECT_TRUE(connectionRefused("127.0.0.1", ports[1])) << "round " << round;
  }
}

TEST(ServerController, PortThatCannotBeBoundEndsTheServerAndLeavesTheDataThreadRunning) {
  CapturedOutput output;
  kelvane::test::PortBlocker blocker;
  {
    ServerController controller;
    controller.setPort(blocker.port());
    controller.start();
    ASSERT_TRUE(waitUntil([&] { return !controller.hasServerThread(); }));
    EXPECT_FALSE(controller.isRunning());
    ASSERT_NE(controller.webSocketHandler().dataLoop().dataThreadObject(), nullptr);
    EXPECT_FALSE(controller.webSocketHandler().dataLoop().stopAsked());

    // In the ended state a port change is only stored.
    const std::uint16_t laterPort = freeLoopbackPort();
    controller.setPort(laterPort);
    EXPECT_EQ(controller.currentPort(), laterPort);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.hasServerThread());
    EXPECT_TRUE(connectionRefused("127.0.0.1", laterPort));
    output.take();
  }
  EXPECT_EQ(output.out, startLine(blocker.port()) + "Stoped data thread \n");
  EXPECT_EQ(output.err, "Underlying Transport Error\n");
}

}  // namespace
}  // namespace kelvane::test
