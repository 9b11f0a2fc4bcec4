// SHA-256 (FIPS 180-4) over a byte string, and its text form for the workout summary's hash.
// Pure functions without shared state: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelvane {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of the bytes of text.
Sha256Digest sha256(const std::string& text);

// The digest of the bytes of text as 64 lowercase hexadecimal digits, first byte first.
std::string sha256Hex(const std::string& text);

}  // namespace kelvane
