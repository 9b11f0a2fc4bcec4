#include "service/control_policy.h"

#include <algorithm>
#include <cctype>

namespace kelvane {
namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool mayDirectMonitors(const std::vector<std::string>& controlOrigins,
                       const std::optional<std::string>& host,
                       const std::optional<std::string>& origin) {
  if (!origin || origin->empty()) return false;
  const std::string asked = lowerCase(*origin);
  // Our own pages are served over plain HTTP on the port the socket reached.
  if (host && !host->empty() && asked == "http://" + lowerCase(*host)) return true;
  return std::any_of(controlOrigins.begin(), controlOrigins.end(),
                     [&asked](const std::string& allowed) { return lowerCase(allowed) == asked; });
}

}  // namespace kelvane
