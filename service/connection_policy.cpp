#include "service/connection_policy.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>

namespace kelvane {
namespace {

// Longest header text quoted in a refusal; the rest is cut, so a huge header cannot flood
// the log.
constexpr std::size_t kQuotedLength = 80;

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A header value as it goes into a log line: quoted, cut, anything unprintable as '?'.
std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size() && i < kQuotedLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (value.size() > kQuotedLength) out += "...";
  return out + "\"";
}

// An IPv6 address, with a scope only when it is a number or (for a link-local address, the
// only kind a scope matters to) one of this machine's interfaces: the parser takes any other
// scope text for scope 0, so "::1%evil.com" would pass for the loopback address.
bool isIpv6Literal(const std::string& text) {
  boost::system::error_code error;
  const boost::asio::ip::address_v6 address = boost::asio::ip::make_address_v6(text, error);
  if (error) return false;
  const std::size_t percent = text.find('%');
  if (percent == std::string::npos) return true;
  const std::string scope = text.substr(percent + 1);
  const bool number = !scope.empty() && std::all_of(scope.begin(), scope.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
  return number || address.scope_id() != 0;
}

bool isIpLiteral(const std::string& name) {
  if (name.find(':') != std::string::npos) return isIpv6Literal(name);
  boost::system::error_code error;
  boost::asio::ip::make_address_v4(name, error);
  return !error;
}

// A host name as it is compared: lower case, without a trailing dot ("Erg.Home." and
// "erg.home" name the same host), on the list's side as on the request's.
std::string comparableHost(std::string name) {
  name = lowerCase(std::move(name));
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

bool listed(const std::vector<std::string>& list, const std::string& value) {
  return std::any_of(list.begin(), list.end(), [&value](const std::string& entry) {
    return entry == "*" || lowerCase(entry) == value;
  });
}

bool hostListed(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&name](const std::string& entry) {
    return entry == "*" || comparableHost(entry) == name;
  });
}

bool portIsDigits(const std::string& port) {
  return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

}  // namespace

std::string hostName(const std::string& hostHeader) {
  std::string name;
  if (!hostHeader.empty() && hostHeader.front() == '[') {
    const std::size_t close = hostHeader.find(']');
    if (close == std::string::npos) return "";
    const std::string rest = hostHeader.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !portIsDigits(rest.substr(1)))) return "";
    name = hostHeader.substr(1, close - 1);
    // Only an IPv6 literal stands in brackets.
    if (!isIpv6Literal(name)) return "";
  } else if (std::count(hostHeader.begin(), hostHeader.end(), ':') > 1) {
    // An IPv6 literal without its brackets, as some clients (WebSocket++'s own among them)
    // write it, with or without a port: no DNS name holds a colon, so none can pose as one.
    name = hostHeader;
    if (!isIpv6Literal(name)) {
      const std::size_t colon = hostHeader.rfind(':');
      name = hostHeader.substr(0, colon);
      if (!isIpv6Literal(name) || !portIsDigits(hostHeader.substr(colon + 1))) return "";
    }
  } else {
    const std::size_t colon = hostHeader.find(':');
    name = hostHeader.substr(0, colon);
    if (colon != std::string::npos && !portIsDigits(hostHeader.substr(colon + 1))) return "";
    if (!name.empty() && name.back() == '.') name.pop_back();
  }
  if (name.empty()) return "";
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '/' || c == '@') return "";
  }
  return lowerCase(name);
}

std::optional<std::string> checkRequest(const ConnectionPolicy& policy,
                                        const std::optional<std::string>& host,
                                        const std::optional<std::string>& origin) {
  if (!host) return std::string("no Host header");
  const std::string name = hostName(*host);
  if (name.empty()) return "malformed Host header " + quoted(*host);
  const std::string machine = comparableHost(policy.machineName);
  const bool hostAllowed = name == "localhost" || isIpLiteral(name) ||
                           (!machine.empty() && name == machine) ||
                           hostListed(policy.allowedHosts, name);
  if (!hostAllowed) return "Host " + quoted(*host) + " is not this machine nor in allowedHosts";

  if (origin && !policy.allowedOrigins.empty() &&
      !listed(policy.allowedOrigins, lowerCase(*origin))) {
    return "Origin " + quoted(*origin) + " is not in allowedOrigins";
  }
  return std::nullopt;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> entries;
  std::string current;
  for (char c : text) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) entries.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) entries.push_back(current);
  return entries;
}

std::string localMachineName() {
  boost::system::error_code error;
  std::string name = boost::asio::ip::host_name(error);
  return error ? std::string() : name;
}

}  // namespace kelvane
