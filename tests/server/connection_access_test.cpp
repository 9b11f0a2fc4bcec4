// Who may connect, over loopback: handshakes naming a foreign Host are refused with 403 (a
// page of another site reaching the server through DNS rebinding), the allow-lists of hosts
// and page origins let in what they list, and the listen address setting binds only it.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/server_controller.h"
#include "service/connection_policy.h"
#include "tests/support/free_port.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_test_client.h"

namespace kelvane::test {
namespace {

// The status line a handshake with these Host and Origin headers (none when nullopt) gets.
std::string statusFor(std::uint16_t port, const std::optional<std::string>& host,
                      const std::optional<std::string>& origin = std::nullopt) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  std::string request = "GET /pm3 HTTP/1.1\r\n";
  if (host) request += "Host: " + *host + "\r\n";
  if (origin) request += "Origin: " + *origin + "\r\n";
  request +=
      "Upgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(request));
  boost::asio::streambuf answer;
  boost::system::error_code error;
  boost::asio::read_until(socket, answer, "\r\n", error);
  std::string line;
  std::istream in(&answer);
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

const std::string kSwitching = "HTTP/1.1 101 Switching Protocols";
const std::string kForbidden = "HTTP/1.1 403 Forbidden";

// A server with the given policy and listen address; its log (standard output) is kept.
class AccessServer {
 public:
  explicit AccessServer(const ConnectionPolicy& policy, const std::string& listenAddress = "",
                        const std::string& reachAt = "127.0.0.1")
      : port_(freeLoopbackPort()), previous_(std::cout.rdbuf(log_.rdbuf())) {
    controller_ = std::make_unique<ServerController>();
    controller_->setIdentity("WIN", "0.5");
    controller_->setSummarySecret("access:Secret-of+thirty/chars!");
    controller_->setConnectionPolicy(policy);
    controller_->setListenAddress(listenAddress);
    controller_->setPort(port_);
    controller_->start();
    EXPECT_TRUE(waitUntilAccepting(reachAt, port_));
  }
  ~AccessServer() { stop(); }
  // Stops the server; its log is complete afterwards.
  std::string stopAndReadLog() {
    stop();
    return log_.str();
  }
  std::uint16_t port() const { return port_; }

 private:
  void stop() {
    controller_.reset();
    if (previous_) std::cout.rdbuf(previous_);
    previous_ = nullptr;
  }
  std::uint16_t port_;
  std::ostringstream log_;  // written by the server thread only, read after it ended
  std::streambuf* previous_;
  std::unique_ptr<ServerController> controller_;
};

TEST(ConnectionAccess, ForeignHostIsRefusedWith403AndTheReasonIsLogged) {
  AccessServer server{ConnectionPolicy{}};
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(statusFor(server.port(), "rebound.example.com:" + port), kForbidden);
  // Without a Host the library itself refuses the request, as HTTP/1.1 wants.
  EXPECT_EQ(statusFor(server.port(), std::nullopt).rfind("HTTP/1.1 400", 0), 0u);
  EXPECT_EQ(statusFor(server.port(), "localhost:" + port), kSwitching);
  EXPECT_EQ(statusFor(server.port(), "127.0.0.1:" + port), kSwitching);
  EXPECT_EQ(statusFor(server.port(), "[::1]:" + port), kSwitching);
  // A real client, as a page on this machine connects.
  WsTestClient client;
  EXPECT_TRUE(client.connect("127.0.0.1", server.port()));
  client.close();
  EXPECT_TRUE(client.waitClosed());

  const std::string log = server.stopAndReadLog();
  EXPECT_NE(log.find("Refused connection from "), std::string::npos) << log;
  EXPECT_NE(
      log.find("Host \"rebound.example.com:" + port + "\" is not this machine nor in allowedHosts"),
      std::string::npos)
      << log;
}

TEST(ConnectionAccess, AllowListsLetInTheHostsAndOriginsTheyName) {
  ConnectionPolicy policy;
  policy.allowedHosts = {"erg.home.arpa"};
  policy.allowedOrigins = {"https://rowing.example.org"};
  AccessServer server{policy};
  const std::string host = "erg.home.arpa:" + std::to_string(server.port());
  EXPECT_EQ(statusFor(server.port(), host), kSwitching);
  EXPECT_EQ(statusFor(server.port(), host, "https://rowing.example.org"), kSwitching);
  EXPECT_EQ(statusFor(server.port(), host, "https://other.example.org"), kForbidden);
  EXPECT_EQ(statusFor(server.port(), "other.home.arpa", "https://rowing.example.org"), kForbidden);
  const std::string log = server.stopAndReadLog();
  EXPECT_NE(log.find("Origin \"https://other.example.org\" is not in allowedOrigins"),
            std::string::npos)
      << log;
}

TEST(ConnectionAccess, ByDefaultAnyPageOriginIsLetIn) {
  AccessServer server{ConnectionPolicy{}};
  EXPECT_EQ(statusFor(server.port(), "localhost", "https://any.example.org"), kSwitching);
  EXPECT_EQ(statusFor(server.port(), "localhost", "null"), kSwitching);
}

TEST(ConnectionAccess, ListenAddressBindsThatAddressOnly) {
  {
    AccessServer server{ConnectionPolicy{}, "127.0.0.1"};
    EXPECT_EQ(statusFor(server.port(), "localhost"), kSwitching);
    EXPECT_TRUE(connectionRefused("::1", server.port()));
  }
  {
    AccessServer server{ConnectionPolicy{}, "::1", "::1"};
    WsTestClient client;
    EXPECT_TRUE(client.connect("::1", server.port()));
    EXPECT_TRUE(connectionRefused("127.0.0.1", server.port()));
  }
  {
    // The default: every interface, both families.
    AccessServer server{ConnectionPolicy{}};
    EXPECT_TRUE(waitUntilAccepting("::1", server.port()));
    EXPECT_TRUE(waitUntilAccepting("127.0.0.1", server.port()));
  }
}

}  // namespace
}  // namespace kelvane::test
