#include "app/win32/port_entry.h"

#include <cctype>

namespace kelvane::win32 {

PortEntry parsePortEntry(const std::string& text) {
  if (text.empty()) return {PortEntry::Kind::Empty, 0};
  std::string::size_type i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  long value = 0;
  std::string::size_type digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (value <= 65535) value = value * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (digits == 0 || i != text.size() || value < 1 || value > 65535) {
    return {PortEntry::Kind::Invalid, 0};
  }
  return {PortEntry::Kind::Port, static_cast<int>(value)};
}

}  // namespace kelvane::win32
