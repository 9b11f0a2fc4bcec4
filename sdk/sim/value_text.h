// Readers for the value texts of a scenario: plain decimals, integers, m:ss times, hex
// bytes. Each accepts exactly its form (no signs unless stated, no spaces, no exponents) and
// returns false for anything else. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane::sim {

// "12", "12.5", ".5": a non-negative decimal.
bool readDecimal(const std::string& text, double* value);
// "12": a non-negative integer that fits in 64 bits.
bool readUnsigned(const std::string& text, std::uint64_t* value);
// "-10250": a negative or positive integer in the 16-bit signed range.
bool readInt16(const std::string& text, std::int16_t* value);
// "1:55", "1:55.5", "30:00": minutes, a colon, two digits of seconds below 60, an optional
// decimal fraction of a second; gives the total in seconds.
bool readMinutesSeconds(const std::string& text, double* seconds);
// "BF", "bf", "0xBF": one byte in hexadecimal.
bool readHexByte(const std::string& text, std::uint8_t* value);

}  // namespace kelvane::sim
