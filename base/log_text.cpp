#include "base/log_text.h"

namespace kelvane {

std::string loggedValue(std::string_view value, std::size_t most) {
  std::size_t kept = value.size();
  if (kept > most) {
    kept = most;
    // Back to the first byte of a UTF-8 character (continuation bytes are 10xxxxxx).
    while (kept > 0 && (static_cast<unsigned char>(value[kept]) & 0xC0) == 0x80) --kept;
  }
  std::string out(value.substr(0, kept));
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  if (kept < value.size()) {
    out += "... (" + std::to_string(value.size()) + " bytes in all, cut)";
  }
  return out;
}

}  // namespace kelvane
