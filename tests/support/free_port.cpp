#include "tests/support/free_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace kelvane::test {

namespace {
using boost::asio::ip::tcp;

void openWildcard(tcp::acceptor& acceptor, std::uint16_t port) {
  acceptor.open(tcp::v6());
  acceptor.set_option(boost::asio::ip::v6_only(false));
  acceptor.bind(tcp::endpoint(tcp::v6(), port));
}
}  // namespace

std::uint16_t freeLoopbackPort() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io);
  openWildcard(acceptor, 0);
  return acceptor.local_endpoint().port();
}

struct PortBlocker::Socket {
  boost::asio::io_context io;
  tcp::acceptor acceptor{io};
};

PortBlocker::PortBlocker(std::uint16_t port) : socket_(std::make_unique<Socket>()) {
  openWildcard(socket_->acceptor, port);
  socket_->acceptor.listen();
  port_ = socket_->acceptor.local_endpoint().port();
}

PortBlocker::~PortBlocker() = default;

}  // namespace kelvane::test
