#include "server/port_probe.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace kelvane {

PortProbe probeListenPort(const std::string& address, std::uint16_t port) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context context;
  ip::tcp::acceptor acceptor(context);
  boost::system::error_code error;
  ip::tcp::endpoint endpoint(ip::tcp::v6(), port);
  if (!address.empty()) {
    const ip::address parsed = ip::make_address(address, error);
    if (!error) endpoint = ip::tcp::endpoint(parsed, port);
  }
  if (!error) acceptor.open(endpoint.protocol(), error);
  if (!error && address.empty()) {
    boost::system::error_code ignored;
    acceptor.set_option(ip::v6_only(false), ignored);
  }
#ifndef _WIN32
  // As the server binds: a port left in TIME_WAIT by a previous run is free to listen on.
  // (On Windows the same option would let this bind share a port in use.)
  if (!error) acceptor.set_option(ip::tcp::acceptor::reuse_address(true), error);
#endif
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  boost::system::error_code ignored;
  acceptor.close(ignored);

  PortProbe probe;
  if (!error) return probe;
  probe.reason = error.message();
  if (error == boost::asio::error::address_in_use) {
    probe.verdict = PortProbe::Verdict::InUse;
  } else if (error == boost::system::errc::address_not_available ||
             error == boost::asio::error::invalid_argument) {
    probe.verdict = PortProbe::Verdict::AddressNotAvailable;
  } else if (error == boost::asio::error::access_denied ||
             error == boost::asio::error::no_permission) {
    probe.verdict = PortProbe::Verdict::NotPermitted;
  } else {
    probe.verdict = PortProbe::Verdict::OtherError;
  }
  return probe;
}

std::string describeListenProblem(const PortProbe& probe, std::uint16_t port,
                                  const std::string& address) {
  const std::string portText = std::to_string(port);
  const std::string where = address.empty() ? "" : " of " + address;
  switch (probe.verdict) {
    case PortProbe::Verdict::Free: return "Port " + portText + " could not be listened on" + where;
    case PortProbe::Verdict::InUse:
      return "Port " + portText + where + " is in use by another program (perhaps another Kelvane)";
    case PortProbe::Verdict::AddressNotAvailable:
      return "Cannot listen on port " + portText + where +
             ": this machine has no such address (the setting listenAddress)";
    case PortProbe::Verdict::NotPermitted:
      return "Cannot listen on port " + portText + where + ": " + probe.reason +
             " (ports below 1024 need special rights)";
    case PortProbe::Verdict::OtherError: break;
  }
  return "Cannot listen on port " + portText + where + ": " + probe.reason;
}

}  // namespace kelvane
