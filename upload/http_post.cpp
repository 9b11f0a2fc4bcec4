#include "upload/http_post.h"

#include <cctype>

namespace kelvane::upload {

std::optional<int> retryAfterSeconds(const std::string& value) {
  std::size_t begin = value.find_first_not_of(" \t");
  std::size_t end = value.find_last_not_of(" \t\r\n");
  if (begin == std::string::npos || end - begin > 8) return std::nullopt;
  int seconds = 0;
  for (std::size_t i = begin; i <= end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) return std::nullopt;
    seconds = seconds * 10 + (value[i] - '0');
  }
  return seconds;
}

}  // namespace kelvane::upload
