#include "sdk/sim/value_text.h"

#include <cctype>
#include <limits>

namespace kelvane::sim {
namespace {

bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

}  // namespace

bool readDecimal(const std::string& text, double* value) {
  const auto dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return false;
  if (!whole.empty() && !allDigits(whole)) return false;
  if (dot != std::string::npos && !allDigits(fraction)) return false;
  if (whole.size() > 15) return false;  // keeps the value exact and far from overflow
  double result = 0;
  for (char c : whole) result = result * 10 + (c - '0');
  double scale = 0.1;
  for (char c : fraction) {
    result += (c - '0') * scale;
    scale /= 10;
  }
  *value = result;
  return true;
}

bool readUnsigned(const std::string& text, std::uint64_t* value) {
  if (!allDigits(text)) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

bool readInt16(const std::string& text, std::int16_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t magnitude = 0;
  if (!readUnsigned(negative ? text.substr(1) : text, &magnitude)) return false;
  if (magnitude > (negative ? 32768u : 32767u)) return false;
  *value = static_cast<std::int16_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
  return true;
}

bool readMinutesSeconds(const std::string& text, double* seconds) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::uint64_t minutes = 0;
  if (!readUnsigned(text.substr(0, colon), &minutes) || minutes > 100000) return false;
  const std::string rest = text.substr(colon + 1);
  if (rest.size() < 2 || !isDigit(rest[0]) || !isDigit(rest[1])) return false;
  if (rest.size() > 2 && rest[2] != '.') return false;
  double secondsPart = 0;
  if (!readDecimal(rest, &secondsPart) || secondsPart >= 60) return false;
  *seconds = static_cast<double>(minutes) * 60 + secondsPart;
  return true;
}

bool readHexByte(const std::string& text, std::uint8_t* value) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  if (digits.empty() || digits.size() > 2) return false;
  unsigned result = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const int lower = std::tolower(static_cast<unsigned char>(c));
    result = result * 16 + static_cast<unsigned>(isDigit(c) ? c - '0' : lower - 'a' + 10);
  }
  *value = static_cast<std::uint8_t>(result);
  return true;
}

}  // namespace kelvane::sim
