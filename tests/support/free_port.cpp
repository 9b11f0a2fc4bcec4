#include "tests/support/free_port.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace kelvane::test {

namespace {
using boost::asio::ip::tcp;

// Tests' servers take ports from here up to the system's own range of client ports.
constexpr unsigned kFirstTestPort = 20000;

void openWildcard(tcp::acceptor& acceptor, std::uint16_t port) {
  acceptor.open(tcp::v6());
  acceptor.set_option(boost::asio::ip::v6_only(false));
  acceptor.bind(tcp::endpoint(tcp::v6(), port));
}

// The lowest port the system hands out as a client's own (source) port. Ports below it are
// never taken by an outgoing connection, so a port found free there stays free until a
// server binds it, however many connections other tests open meanwhile. (A port the system
// picks for a bind of port 0 comes from that client range, where any connection made in
// between may take it.)
unsigned lowestEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  if (range >> low && low > kFirstTestPort + 1000 && low <= 65535) return low;
  return 32768;
}

bool canBind(std::uint16_t port) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code error;
  acceptor.open(tcp::v6(), error);
  if (!error) acceptor.set_option(boost::asio::ip::v6_only(false), error);
  if (!error) acceptor.bind(tcp::endpoint(tcp::v6(), port), error);
  return !error;
}
}  // namespace

std::uint16_t freeLoopbackPort() {
  const unsigned span = lowestEphemeralPort() - kFirstTestPort;
  // Each process starts at its own place and moves on with every call, so tests running in
  // parallel rarely try the same port, and one test's servers never reuse each other's.
  static std::atomic<unsigned> next{static_cast<unsigned>(
      static_cast<unsigned>(::getpid()) * 7919u +
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() % 100000))};
  for (unsigned tries = 0; tries < span; ++tries) {
    const auto port = static_cast<std::uint16_t>(kFirstTestPort + next.fetch_add(1) % span);
    if (canBind(port)) return port;
  }
  // Every port below the client range is taken: fall back on one the system picks.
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
