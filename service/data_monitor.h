// The data thread's record of one monitor: the monitor itself, whether it is yet to be
// initialised, and how many clients watch it.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"

#include "monitor/pm3_monitor.h"

// Velmor is a fixed part of these classes' names, the system's contract: never rename it.
namespace Velmor {

// The data thread's monitor: one per device number in the monitor table (DataLoop), held by value.
// monitorState and clientCount are guarded by stateLock like the table itself: the data thread
// changes them during its pass (held shared), the server thread when it changes the table (held
// exclusive).
class DataMonitor : public kelvane::PM3Monitor {
 public:
  static constexpr std::int32_t kToInitialise = 1;  // initMonitor on its next turn
  static constexpr std::int32_t kPolled = 2;        // initialised: poll on each turn

  std::int32_t monitorState = kToInitialise;
  std::int32_t clientCount = 0;  // connected clients whose device number is this monitor's
  // A monitor whose turn failed is initialised again no sooner than retryAt (monotonic
  // clock): retryDelay after the failure, doubled after each further one, up to kRetryMost;
  // a turn that succeeds ends the back-off. Data thread only.
  static constexpr std::chrono::milliseconds kRetryFirst{100};
  static constexpr std::chrono::milliseconds kRetryMost{1000};
  kelvane::MonotonicTime retryAt;
  std::chrono::milliseconds retryDelay{0};
};

}  // namespace Velmor
