// ConnectionPolicy: who may connect, judged from a request's Host and Origin headers.
//
// A page of a foreign site can reach a server on this machine through DNS rebinding: its own
// name, resolved anew to 127.0.0.1 or to this machine's address, still stands in the Host
// header. So a request is let in only when its Host names this machine in a form no foreign
// DNS name can take (localhost, an IP literal, the machine's own host name) or a name on the
// allow-list. Pages may further be limited to a list of origins; by default any page may
// connect, as a request without an Origin (a program, not a page) always may.
//
// Pure functions over plain data; any thread. The WebSocket handshake (validate) and any
// other HTTP handler on the same port judge their requests with checkRequest.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvane {

struct ConnectionPolicy {
  // Host names let in besides localhost, IP literals and machineName; "*" lets in any Host.
  // Compared without letter case and without a trailing dot.
  std::vector<std::string> allowedHosts;
  // Page origins let in ("https://rowing.example.org", "null" for a local file); empty or
  // "*" lets in any. A request without an Origin header is let in whatever the list says.
  std::vector<std::string> allowedOrigins;
  // This machine's host name (empty when unknown).
  std::string machineName;
  // Page origins besides this server's own whose pages may direct the monitors (program a
  // workout, run a race); exact, without letter case. Empty: this server's own pages only.
  std::vector<std::string> controlOrigins;
};

// Why a request with these headers is refused, or nothing when it may go on. host and origin
// are the header values as received; nullopt when the request has no such header.
std::optional<std::string> checkRequest(const ConnectionPolicy& policy,
                                        const std::optional<std::string>& host,
                                        const std::optional<std::string>& origin);

// The name part of a Host header value: without the port, without the brackets of an IPv6
// literal (which may also come bare), in lower case, without a trailing dot. Empty when the
// value is malformed.
std::string hostName(const std::string& hostHeader);

// A settings value "a, b c" split at commas and white space into its entries.
std::vector<std::string> splitList(const std::string& text);

// This machine's host name as the system tells it, or empty.
std::string localMachineName();

}  // namespace kelvane
