// Test clients for a server on loopback.
//
// WsTestClient is a real WebSocket++ client (asio_client config) with an I/O thread of its
// own. It connects to 127.0.0.1 or ::1, records every message, the close code and reason,
// and pongs, and lets the test wait for them with a timeout (never a fixed sleep):
//
//   kelvane::test::WsTestClient client;
//   ASSERT_TRUE(client.connect("127.0.0.1", port));          // resource "/pm3"
//   std::optional<std::string> text = client.nextMessage();  // next text payload, or none
//   client.sendText("{\"messageType\":\"reset\"}");
//   ASSERT_TRUE(client.waitClosed());
//   EXPECT_EQ(client.closeCode(), 1001);
//
// A refused handshake makes connect return false; handshakeStatus() then holds the HTTP
// status (404 for an unknown resource).
//
// StalledClient is a raw TCP socket that completes the WebSocket handshake and then never
// reads, with a small receive buffer, so that the server's outgoing frames pile up. It can
// write raw frames (maskedFrame) while it does not read.
//
// Every operation of both classes may be called from the test thread while the client's I/O
// runs; one test thread per client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace kelvane::test {

// Generous, so that loaded machines and sanitizer builds do not make tests flaky.
constexpr std::chrono::milliseconds kDefaultWait{10000};

class WsTestClient {
 public:
  struct Message {
    bool binary = false;
    std::string payload;
  };

  WsTestClient();
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;
  // Closes normally if still open, then stops the I/O thread.
  ~WsTestClient();

  // Opens ws://host:port/resource (host "127.0.0.1" or "::1"); true once open, false when
  // the handshake is refused or fails, or on timeout. One connect per client object.
  bool connect(const std::string& host, std::uint16_t port, const std::string& resource = "/pm3",
               std::chrono::milliseconds timeout = kDefaultWait);

  // The Origin header the handshake sends (none unless set); call before connect.
  void setOrigin(const std::string& origin) { origin_ = origin; }

  // HTTP status of the handshake's answer (101 when accepted), 0 when there was none.
  int handshakeStatus() const;

  // The next text message received (waiting up to timeout), in arrival order; binary
  // messages are skipped. None on timeout.
  std::optional<std::string> nextMessage(std::chrono::milliseconds timeout = kDefaultWait);
  // The next message of either kind.
  std::optional<Message> nextAnyMessage(std::chrono::milliseconds timeout = kDefaultWait);
  // Messages received and not yet taken.
  std::size_t pendingMessages() const;

  void sendText(const std::string& text);
  void sendBinary(const std::string& bytes);
  void ping(const std::string& payload);
  // True once a pong has arrived (since the client was created).
  bool waitPong(std::chrono::milliseconds timeout = kDefaultWait);

  // Starts a normal close (code 1000 unless given).
  void close(std::uint16_t code = 1000, const std::string& reason = "");
  // True once the connection has ended (closed by either side, or failed).
  bool waitClosed(std::chrono::milliseconds timeout = kDefaultWait);
  bool isOpen() const;
  // The close code and reason the server sent (valid after waitClosed).
  int closeCode() const;
  std::string closeReason() const;

 private:
  using Client = websocketpp::client<websocketpp::config::asio_client>;

  // Runs operation on the client's I/O thread with the connection's handle.
  void onLoop(std::function<void(Client&, websocketpp::connection_hdl)> operation);
  void onOpen(websocketpp::connection_hdl connection);
  void onFail(websocketpp::connection_hdl connection);
  void onClose(websocketpp::connection_hdl connection);
  void onMessage(websocketpp::connection_hdl connection, Client::message_ptr message);

  Client client_;
  std::string origin_;    // sent as the handshake's Origin when not empty
  std::thread ioThread_;  // runs client_.run(); started by connect, joined by the destructor

  mutable std::mutex mutex_;  // guards everything below; written by the I/O thread
  std::condition_variable changed_;
  websocketpp::connection_hdl connection_;
  bool opened_ = false;
  bool ended_ = false;
  int handshakeStatus_ = 0;
  int closeCode_ = 0;
  std::string closeReason_;
  bool pongReceived_ = false;
  std::deque<Message> messages_;
};

// Sends a WebSocket handshake for resource over a raw TCP connection and returns the
// answer's header block (status line to the blank line), as the server wrote it.
std::string rawHandshakeAnswer(const std::string& host, std::uint16_t port,
                               const std::string& resource);

// A client-to-server frame (FIN set, masked with a fixed key) of opcode with payload.
std::string maskedFrame(std::uint8_t opcode, const std::string& payload);

class StalledClient {
 public:
  StalledClient();
  StalledClient(const StalledClient&) = delete;
  StalledClient& operator=(const StalledClient&) = delete;
  ~StalledClient();

  // Connects, sends the handshake for resource and reads the answer's header; true when
  // the server answered 101. Nothing is read after that.
  bool connect(const std::string& host, std::uint16_t port, const std::string& resource = "/pm3");
  // Writes bytes as they are (for example frames made by the test); false once the server
  // has closed the connection.
  bool sendBytes(const std::string& bytes);
  // True once the server has closed the connection: sending fails, or the bytes the
  // server sent end (reads what has arrived and throws it away).
  bool closedByServer();
  // Reads what the server sends up to its close frame and returns the code that frame
  // carries; nullopt when the connection ends first or nothing arrives within timeout.
  std::optional<std::uint16_t> readCloseCode(std::chrono::milliseconds timeout = kDefaultWait);
  // Closes the socket (the server sees the peer go away).
  void disconnect();

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
};

}  // namespace kelvane::test
