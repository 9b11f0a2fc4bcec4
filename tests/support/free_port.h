// Free TCP ports for tests that start a real server on loopback.
//
// freeLoopbackPort finds a port that nothing holds (it binds it on the IPv6 wildcard
// address, dual stack, and releases it), below the system's range of client ports, so that
// no connection another test opens meanwhile can take it as its own; each process tries the
// ports from its own place, so tests running in parallel under ctest -j do not collide. The
// port is free at the moment of the call; start the server on it right away.
//
// PortBlocker keeps a port listening (wildcard address, both IPv4 and IPv6) so that a
// server's bind of that port fails; used to test the bind-failure path.
//
// Any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace kelvane::test {

std::uint16_t freeLoopbackPort();

class PortBlocker {
 public:
  // Listens on a free port (port 0) or on the given one; throws when it cannot.
  explicit PortBlocker(std::uint16_t port = 0);
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;
  ~PortBlocker();

  std::uint16_t port() const { return port_; }

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
  std::uint16_t port_ = 0;
};

}  // namespace kelvane::test
