#include "app/whole_number.h"

namespace kelvane {

std::optional<std::uint64_t> parseWholeNumber(std::string_view text, std::uint64_t max) {
  text = trimAsciiSpace(text);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Stop before the value could pass max, so no length of digits can overflow.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace kelvane
