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

bool isIpLiteral(const std::string& name) {
  boost::system::error_code error;
  boost::asio::ip::make_address(name, error);
  return !error;
}

bool listed(const std::vector<std::string>& list, const std::string& value) {
  return std::any_of(list.begin(), list.end(), [&value](const std::string& entry) {
    return entry == "*" || lowerCase(entry) == value;
  });
}

bool portIsDigits(const std::string& port) {
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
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
    boost::system::error_code error;
    boost::asio::ip::make_address_v6(name, error);
    if (error) return "";
  } else if (std::count(hostHeader.begin(), hostHeader.end(), ':') > 1) {
    // An IPv6 literal without its brackets, as some clients (WebSocket++'s own among them)
    // write it, with or without a port: no DNS name holds a colon, so none can pose as one.
    boost::system::error_code error;
    boost::asio::ip::make_address_v6(hostHeader, error);
    name = hostHeader;
    if (error) {
      const std::size_t colon = hostHeader.rfind(':');
      name = hostHeader.substr(0, colon);
      boost::asio::ip::make_address_v6(name, error);
      if (error || !portIsDigits(hostHeader.substr(colon + 1))) return "";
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
  std::string machine = lowerCase(policy.machineName);
  if (!machine.empty() && machine.back() == '.') machine.pop_back();
  const bool hostAllowed = name == "localhost" || isIpLiteral(name) ||
                           (!machine.empty() && name == machine) ||
                           listed(policy.allowedHosts, name);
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
