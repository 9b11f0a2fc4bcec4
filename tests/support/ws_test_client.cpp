#include "tests/support/ws_test_client.h"

#include <poll.h>

#include <boost/asio/post.hpp>

#include <functional>
#include <sstream>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <websocketpp/common/network.hpp>

namespace kelvane::test {

namespace {

std::string hostForUri(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

WsTestClient::WsTestClient() {
  // WebSocket++ learns the byte order on the first frame header it writes and keeps it in a
  // static written without a lock: learn it here, before this client's thread exists, so the
  // clients' threads only ever read it (a test may not link the server's code, which does the
  // same at start-up).
  websocketpp::lib::net::_htonll(1);
  client_.clear_access_channels(websocketpp::log::alevel::all);
  client_.clear_error_channels(websocketpp::log::elevel::all);
  client_.init_asio();
  using std::placeholders::_1;
  using std::placeholders::_2;
  client_.set_open_handler(std::bind(&WsTestClient::onOpen, this, _1));
  client_.set_fail_handler(std::bind(&WsTestClient::onFail, this, _1));
  client_.set_close_handler(std::bind(&WsTestClient::onClose, this, _1));
  client_.set_message_handler(std::bind(&WsTestClient::onMessage, this, _1, _2));
  client_.set_pong_handler([this](websocketpp::connection_hdl, std::string) {
    std::lock_guard<std::mutex> lock(mutex_);
    pongReceived_ = true;
    changed_.notify_all();
  });
}

WsTestClient::~WsTestClient() {
  if (isOpen()) {
    close();
    waitClosed(std::chrono::milliseconds(3000));
  }
  client_.stop();
  if (ioThread_.joinable()) ioThread_.join();
}

bool WsTestClient::connect(const std::string& host, std::uint16_t port, const std::string& resource,
                           std::chrono::milliseconds timeout) {
  const std::string uri = "ws://" + hostForUri(host) + ":" + std::to_string(port) + resource;
  websocketpp::lib::error_code error;
  Client::connection_ptr connection = client_.get_connection(uri, error);
  if (error) return false;
  if (connection && !origin_.empty()) connection->replace_header("Origin", origin_);
  client_.connect(connection);
  ioThread_ = std::thread([this] { client_.run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return opened_ || ended_; });
  return opened_;
}

int WsTestClient::handshakeStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handshakeStatus_;
}

std::optional<WsTestClient::Message> WsTestClient::nextAnyMessage(
    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) {
    return std::nullopt;
  }
  Message message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

std::optional<std::string> WsTestClient::nextMessage(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::optional<Message> message = nextAnyMessage(std::max(left, std::chrono::milliseconds(0)));
    if (!message) return std::nullopt;
    if (!message->binary) return std::move(message->payload);
  }
}

std::size_t WsTestClient::pendingMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

// WebSocket++ 0.8.2 keeps a connection's state unguarded on its I/O thread, so every operation
// on the connection runs there: the test thread posts it, and the posted operations run in
// the order they were asked for.
void WsTestClient::onLoop(std::function<void(Client&, websocketpp::connection_hdl)> operation) {
  boost::asio::post(client_.get_io_service(), [this, operation = std::move(operation)] {
    websocketpp::connection_hdl connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection = connection_;
    }
    operation(client_, connection);
  });
}

void WsTestClient::sendText(const std::string& text) {
  onLoop([text](Client& client, websocketpp::connection_hdl connection) {
    websocketpp::lib::error_code ignored;
    client.send(connection, text, websocketpp::frame::opcode::text, ignored);
  });
}

void WsTestClient::sendBinary(const std::string& bytes) {
  onLoop([bytes](Client& client, websocketpp::connection_hdl connection) {
    websocketpp::lib::error_code ignored;
    client.send(connection, bytes, websocketpp::frame::opcode::binary, ignored);
  });
}

void WsTestClient::ping(const std::string& payload) {
  onLoop([payload](Client& client, websocketpp::connection_hdl connection) {
    websocketpp::lib::error_code ignored;
    client.ping(connection, payload, ignored);
  });
}

bool WsTestClient::waitPong(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return pongReceived_; });
}

void WsTestClient::close(std::uint16_t code, const std::string& reason) {
  onLoop([code, reason](Client& client, websocketpp::connection_hdl connection) {
    websocketpp::lib::error_code ignored;
    client.close(connection, code, reason, ignored);
  });
}

bool WsTestClient::waitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

bool WsTestClient::isOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_ && !ended_;
}

int WsTestClient::closeCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closeCode_;
}

std::string WsTestClient::closeReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closeReason_;
}

void WsTestClient::onOpen(websocketpp::connection_hdl connection) {
  const int status = client_.get_con_from_hdl(connection)->get_response_code();
  std::lock_guard<std::mutex> lock(mutex_);
  connection_ = connection;
  opened_ = true;
  handshakeStatus_ = status;
  changed_.notify_all();
}

void WsTestClient::onFail(websocketpp::connection_hdl connection) {
  const int status = client_.get_con_from_hdl(connection)->get_response_code();
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  handshakeStatus_ = status;
  changed_.notify_all();
}

void WsTestClient::onClose(websocketpp::connection_hdl connection) {
  Client::connection_ptr con = client_.get_con_from_hdl(connection);
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  closeCode_ = con->get_remote_close_code();
  closeReason_ = con->get_remote_close_reason();
  changed_.notify_all();
}

void WsTestClient::onMessage(websocketpp::connection_hdl, Client::message_ptr message) {
  Message received;
  received.binary = message->get_opcode() == websocketpp::frame::opcode::binary;
  received.payload = message->get_payload();
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(received));
  changed_.notify_all();
}

struct StalledClient::Socket {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
};

StalledClient::StalledClient() : socket_(std::make_unique<Socket>()) {}

StalledClient::~StalledClient() {
  disconnect();
}

namespace {

// Writes the handshake request on socket and reads the answer up to its blank line.
std::string exchangeHandshake(boost::asio::ip::tcp::socket& socket, const std::string& host,
                              std::uint16_t port, const std::string& resource) {
  std::ostringstream request;
  request << "GET " << resource << " HTTP/1.1\r\n"
          << "Host: " << hostForUri(host) << ":" << port << "\r\n"
          << "Upgrade: websocket\r\n"
          << "Connection: Upgrade\r\n"
          << "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          << "Sec-WebSocket-Version: 13\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(request.str()));
  boost::asio::streambuf answer;
  const std::size_t headerSize = boost::asio::read_until(socket, answer, "\r\n\r\n");
  const auto data = answer.data();
  return std::string(boost::asio::buffers_begin(data),
                     boost::asio::buffers_begin(data) + headerSize);
}

}  // namespace

std::string rawHandshakeAnswer(const std::string& host, std::uint16_t port,
                               const std::string& resource) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(host), port));
  return exchangeHandshake(socket, host, port, resource);
}

bool StalledClient::connect(const std::string& host, std::uint16_t port,
                            const std::string& resource) {
  using boost::asio::ip::tcp;
  const tcp::endpoint server(boost::asio::ip::make_address(host), port);
  socket_->socket.open(server.protocol());
  // A small window, so that the server's frames back up after a few kilobytes.
  socket_->socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  socket_->socket.connect(server);
  const std::string answer = exchangeHandshake(socket_->socket, host, port, resource);
  return answer.rfind("HTTP/1.1 101 ", 0) == 0;
}

std::string maskedFrame(std::uint8_t opcode, const std::string& payload) {
  static const unsigned char kMask[4] = {0x12, 0x34, 0x56, 0x78};
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xFFFF) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>((payload.size() >> 8) & 0xFF);
    frame += static_cast<char>(payload.size() & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF);
    }
  }
  frame.append(reinterpret_cast<const char*>(kMask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame += static_cast<char>(payload[i] ^ kMask[i % 4]);
  }
  return frame;
}

bool StalledClient::sendBytes(const std::string& bytes) {
  boost::system::error_code error;
  boost::asio::write(socket_->socket, boost::asio::buffer(bytes), error);
  return !error;
}

bool StalledClient::closedByServer() {
  boost::system::error_code error;
  socket_->socket.non_blocking(true, error);
  char sink[65536];
  for (;;) {
    socket_->socket.read_some(boost::asio::buffer(sink), error);
    if (error == boost::asio::error::would_block) return false;
    if (error) return true;
  }
}

std::optional<std::uint16_t> StalledClient::readCloseCode(std::chrono::milliseconds timeout) {
  boost::system::error_code error;
  socket_->socket.non_blocking(true, error);
  std::string received;
  char piece[65536];
  for (;;) {
    // Whole frames from the start of what has arrived (server frames are not masked).
    while (received.size() >= 2) {
      const auto byte = [&received](std::size_t i) {
        return static_cast<unsigned char>(received[i]);
      };
      std::size_t header = 2;
      std::uint64_t length = byte(1) & 0x7F;
      if (length == 126) header = 4;
      if (length == 127) header = 10;
      if (received.size() < header) break;
      if (header > 2) {
        length = 0;
        for (std::size_t i = 2; i < header; ++i) length = (length << 8) | byte(i);
      }
      if (received.size() < header + length) break;
      if ((byte(0) & 0x0F) == 0x8) {
        if (length < 2) return std::nullopt;
        return static_cast<std::uint16_t>((byte(header) << 8) | byte(header + 1));
      }
      received.erase(0, header + length);
    }
    const std::size_t got = socket_->socket.read_some(boost::asio::buffer(piece), error);
    if (error == boost::asio::error::would_block) {
      pollfd readable{socket_->socket.native_handle(), POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
      continue;
    }
    if (error) return std::nullopt;
    received.append(piece, got);
  }
}

void StalledClient::disconnect() {
  boost::system::error_code ignored;
  socket_->socket.close(ignored);
}

}  // namespace kelvane::test
