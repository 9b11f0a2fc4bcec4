/*
 * Writes text to syslog, which is opened once, on first use.
 */
#include <syslog.h>

#include <mutex>

#include "service/debug_output.h"

namespace kelvane {

void debugOutput(const std::string& text) {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("kelvane", LOG_PID | LOG_NDELAY, LOG_USER); });
  // The fixed format keeps a % in text literal.
  syslog(LOG_DEBUG, "%s", text.c_str());
}

}  // namespace kelvane
