#include "server/listen_endpoint.h"

#include <iostream>

#include <boost/asio/post.hpp>

#include "server/web_pages.h"

namespace kelvane {

ListenEndpoint::ListenEndpoint(Velmor::WebSocketHandler& handler) : handler_(handler) {
  endpoint_.get_alog().set_ostream(&std::cout);
  endpoint_.get_elog().set_ostream(&std::cout);
  endpoint_.init_asio();
#ifdef _WIN32
  // On Windows an address-reusing socket may bind a port another program listens on, and
  // the two then share it; without reuse a port in use fails the listen, as elsewhere (and
  // Windows needs no reuse to listen again past closed connections).
  endpoint_.set_reuse_addr(false);
#else
  endpoint_.set_reuse_addr(true);
#endif
  endpoint_.set_listen_backlog(boost::asio::socket_base::max_listen_connections);
  // Dual stack whatever the system default (net.ipv6.bindv6only) says; where the system
  // cannot, the endpoint stays reachable over IPv6.
  endpoint_.set_tcp_pre_bind_handler([this](Endpoint::transport_type::acceptor_ptr acceptor) {
    boost::system::error_code ignored;
    acceptor->set_option(boost::asio::ip::v6_only(false), ignored);
    acceptor_ = acceptor;
    return websocketpp::lib::error_code();
  });
  // Updates are small and wanted at once: no waiting for more bytes to fill a segment.
  endpoint_.set_socket_init_handler([](ConnectionHandle, boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  });
  handler_.bindTo(endpoint_);
  // Plain HTTP on the same port: the dashboard. /pm3 stays the WebSocket resource. The
  // handler's Host and Origin rules, as for a handshake, keep foreign names (DNS rebinding) out.
  endpoint_.set_http_handler([this](ConnectionHandle connection) {
    serveWebRequest(endpoint_, connection, handler_.connectionPolicy(), &handler_.identities());
  });
}

ListenEndpoint::~ListenEndpoint() {
  handler_.unbind(endpoint_);
}

void ListenEndpoint::selectLogChannels() {
  endpoint_.clear_access_channels(websocketpp::log::alevel::all);
  endpoint_.set_access_channels(websocketpp::log::alevel::connect |
                                websocketpp::log::alevel::disconnect);
  endpoint_.clear_error_channels(websocketpp::log::elevel::all);
  endpoint_.set_error_channels(websocketpp::log::elevel::rerror | websocketpp::log::elevel::fatal);
}

void ListenEndpoint::listen(const std::string& address, std::uint16_t port) {
  if (address.empty()) {
    endpoint_.listen(boost::asio::ip::tcp::v6(), port);
  } else {
    endpoint_.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(address), port));
  }
  // Our own accept loop in place of the library's, which accepts one connection per turn of
  // the I/O loop, behind every handler already waiting: with thousands of pages opening at
  // once on a busy thread, the kernel's listen queue (its length capped by
  // net.core.somaxconn) overflows, and each connection it drops waits a second for its
  // peer's retransmit. Ours empties the kernel's queue each turn and starts the connections
  // taken from it a few a turn.
  boost::system::error_code error;
  if (acceptor_) acceptor_->non_blocking(true, error);
  if (!acceptor_ || error) {
    endpoint_.start_accept();
  } else {
    awaitConnections();
  }
  endpoint_.run();
}

void ListenEndpoint::awaitConnections() {
  peer_.emplace(endpoint_.get_io_service());
  acceptor_->async_accept(*peer_, [this](const boost::system::error_code& error) {
    // Cancelled: the endpoint stopped listening.
    if (error == boost::asio::error::operation_aborted || !endpoint_.is_listening()) return;
    if (error) {
      logAcceptError(error.message());
      awaitConnections();
      return;
    }
    accepted_.push_back(std::move(*peer_));
    acceptWaiting();
  });
}

void ListenEndpoint::acceptWaiting() {
  if (!endpoint_.is_listening()) {
    accepted_.clear();  // closed unstarted, as the listen queue's connections are
    return;
  }
  // Taking a connection off the kernel's queue is cheap: a turn takes every one waiting, up to
  // a bound that keeps the turn short.
  constexpr int kMostAcceptedPerTurn = 256;
  // A handshake costs the thread far more than a page's share of an update: a turn starts a
  // few, so that the pages already open keep getting theirs while thousands open (on a loaded
  // core, 5000 pages opening beside 3000 reading: 4 a turn has the last running within 3 s,
  // the updates' spread over the open pages at p99 near 0.3 s; 16 a turn, 2.4 s and 0.6 s;
  // every one at once, 2.1 s and 1.3 s).
  constexpr int kMostStartedPerTurn = 4;
  bool queueEmpty = false;
  for (int taken = 0; taken < kMostAcceptedPerTurn; ++taken) {
    boost::asio::ip::tcp::socket peer(endpoint_.get_io_service());
    boost::system::error_code error;
    acceptor_->accept(peer, error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
      queueEmpty = true;
      break;
    }
    if (error) {
      logAcceptError(error.message());
      queueEmpty = true;
      break;
    }
    accepted_.push_back(std::move(peer));
  }
  for (int started = 0; started < kMostStartedPerTurn && !accepted_.empty(); ++started) {
    startConnection(accepted_.front());
    accepted_.pop_front();
  }
  if (queueEmpty && accepted_.empty()) {
    awaitConnections();
  } else {
    // More to start, or still waiting in the kernel: back after the handlers queued meanwhile.
    boost::asio::post(endpoint_.get_io_service(), [this] { acceptWaiting(); });
  }
}

void ListenEndpoint::logAcceptError(const std::string& what) {
  endpoint_.get_elog().write(websocketpp::log::elevel::rerror, "handle_accept error: " + what);
}

void ListenEndpoint::startConnection(boost::asio::ip::tcp::socket& peer) {
  const ConnectionPtr connection = endpoint_.get_connection();
  if (!connection) {
    logAcceptError("connection creation failed");
    return;
  }
  connection->get_raw_socket() = std::move(peer);
  connection->start();
}

void ListenEndpoint::stop() {
  stopAsked_ = true;
  // Stopping and closing from another thread while the loop runs is racy in WebSocket++;
  // on the loop's own thread it is safe, and the handler's registry (which the server thread
  // alone changes) names every open connection.
  boost::asio::post(endpoint_.get_io_service(), [this] {
    websocketpp::lib::error_code ignored;
    if (endpoint_.is_listening()) endpoint_.stop_listening(ignored);
    for (const ConnectionHandle& connection : handler_.openConnections()) {
      endpoint_.close(connection, websocketpp::close::status::going_away, "", ignored);
    }
  });
}

}  // namespace kelvane
