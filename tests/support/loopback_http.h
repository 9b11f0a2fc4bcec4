// Plain HTTP requests to this machine's server, for tests of its pages: the whole answer
// (status line, headers, body), empty when nothing answered; reads wait at most 5 s.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane::test {

// One HTTP/1.1 request on a fresh connection: "METHOD path", the Host header, extraHeaders
// (each line ending in CRLF), then "Connection: close" and no body.
std::string loopbackHttpRequest(std::uint16_t port, const std::string& method,
                                const std::string& path, const std::string& host = "localhost",
                                const std::string& extraHeaders = "");

inline std::string loopbackHttpGet(std::uint16_t port, const std::string& path) {
  return loopbackHttpRequest(port, "GET", path);
}

// The body of an HTTP answer: what follows the blank line after its headers ("" without one).
std::string httpBodyOf(const std::string& answer);

}  // namespace kelvane::test
