// The TCP socket under the service's WebSocket endpoint: WebSocket++'s plain socket, closed
// the way RFC 6455 (section 7.1.1) asks. Where the library would shut the socket down at once
// after its close frame, this one only ends its sending side, keeps reading and discarding
// what the peer still sends until the peer ends its side or kLingerTime has passed, and only
// then lets the socket close. Without it, a page still sending (a message over the request
// bound, refused with 1009) meets a socket closed with its bytes unread: the system answers
// with a reset, and the page sees a broken connection instead of the close frame.
//
// Used by the endpoint's I/O thread only, as the library uses its socket.
#pragma once

#include <chrono>

#include <websocketpp/transport/asio/security/none.hpp>

namespace kelvane {

class LingeringSocketConnection : public websocketpp::transport::asio::basic_socket::connection {
 public:
  // How long a closed connection keeps reading: enough for a page on a slow network to send
  // the rest of a large message and its own close frame, short enough that a peer which never
  // ends costs little.
  static constexpr std::chrono::milliseconds kLingerTime{2000};

  // Called by the transport (instead of the base's) when the connection ends.
  void async_shutdown(websocketpp::transport::asio::socket::shutdown_handler handler);
};

// The socket policy for the transport configuration (EndpointConfig's socket_type).
class LingeringSocketEndpoint : public websocketpp::transport::asio::basic_socket::endpoint {
 public:
  typedef LingeringSocketConnection socket_con_type;
  typedef socket_con_type::ptr socket_con_ptr;
};

}  // namespace kelvane
