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
  endpoint_.set_tcp_pre_bind_handler([](Endpoint::transport_type::acceptor_ptr acceptor) {
    boost::system::error_code ignored;
    acceptor->set_option(boost::asio::ip::v6_only(false), ignored);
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
  endpoint_.start_accept();
  endpoint_.run();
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
