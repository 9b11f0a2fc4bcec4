// ListenEndpoint: the WebSocket server endpoint of one listen pass, bound to the process's
// WebSocketHandler. The server controller creates one per pass and destroys it after the
// pass; an endpoint never listens twice.
//
// Threads: construct, selectLogChannels, listen and destroy on the server thread; stop from
// any thread while the object exists (the controller guarantees that it does).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "service/endpoint_config.h"
#include "service/web_socket_handler.h"

namespace kelvane {

class ListenEndpoint {
 public:
  // A fresh endpoint, not yet listening, that delivers every connection event to handler.
  // Its access and error logs write to standard output.
  explicit ListenEndpoint(Velmor::WebSocketHandler& handler);
  ListenEndpoint(const ListenEndpoint&) = delete;
  ListenEndpoint& operator=(const ListenEndpoint&) = delete;
  // Releases the listening socket and every connection still held.
  ~ListenEndpoint();

  // Access log: connect and disconnect; error log: rerror and fatal; nothing else.
  void selectLogChannels();

  // Binds address at port (an empty address: the IPv6 wildcard address, dual stack, so IPv4
  // clients reach it too) with address reuse and the system's maximum backlog, then runs the
  // event loop on the calling thread until the endpoint has stopped. Throws a std::exception
  // when address is not an IP address, when the socket cannot be opened, configured, bound or
  // set listening, when called twice, or when a std::exception escapes a handler callback.
  void listen(const std::string& address, std::uint16_t port);

  // Clean stop: stops accepting and closes every open connection with 1001 (going away) and
  // an empty reason; listen returns once the last connection is gone. The work is posted to
  // the event loop, so a stop asked for before listen runs takes effect when it starts.
  void stop();
  // True once stop has been called.
  bool stopAsked() const { return stopAsked_.load(); }

 private:
  // The accept loop (server thread). awaitConnections waits for the next connection;
  // acceptWaiting, once one has come in, takes every other one waiting in the kernel's queue
  // and starts a few of those taken, a turn of the I/O loop at a time, until none is left.
  void awaitConnections();
  void acceptWaiting();
  // The library's connection on peer, just accepted, started on its handshake.
  void startConnection(boost::asio::ip::tcp::socket& peer);
  // An accept that failed, in the error log as the library's own loop writes it.
  void logAcceptError(const std::string& what);

  Velmor::WebSocketHandler& handler_;  // not owned; outlives every endpoint
  Endpoint endpoint_;
  // The endpoint's listening socket, learnt when it is bound; the server thread's alone.
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::ip::tcp::socket> peer_;   // the next connection's, while awaited
  std::deque<boost::asio::ip::tcp::socket> accepted_;  // accepted, not yet started, in order
  std::atomic<bool> stopAsked_{false};  // set by stop (any thread), read by the owner
};

}  // namespace kelvane
