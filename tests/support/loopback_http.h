// A plain HTTP GET to this machine's server, for tests of its pages: the whole answer (status
// line, headers, body), empty when nothing answered; reads wait at most 5 s.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane::test {

std::string loopbackHttpGet(std::uint16_t port, const std::string& path);

// The body of an HTTP answer: what follows the blank line after its headers ("" without one).
std::string httpBodyOf(const std::string& answer);

}  // namespace kelvane::test
