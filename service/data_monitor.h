// The data thread's record of one monitor: the monitor itself, whether it is yet to be
// initialised, and how many clients watch it.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"

#include "monitor/pm3_monitor.h"
#include "service/state_lock.h"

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

  std::int32_t monitorState GUARDED_BY(kelvane::stateLock) = kToInitialise;
  // Connected clients whose device number is this monitor's.
  std::int32_t clientCount GUARDED_BY(kelvane::stateLock) = 0;
  // The data thread's changes in its pass (and updateMonitorTable's, also run by the server
  // thread under the lock exclusive), under stateLock shared: the data thread is then the only
  // thread changing the table, a rule the analysis does not know.
  void setStateInPass(std::int32_t state) NO_THREAD_SAFETY_ANALYSIS { monitorState = state; }
  void setClientCountInTableUpdate(std::int32_t count) NO_THREAD_SAFETY_ANALYSIS {
    clientCount = count;
  }
  // A monitor whose turn failed is initialised again no sooner than retryAt (monotonic
  // clock): retryDelay after the failure, doubled after each further one, up to kRetryMost;
  // a turn that succeeds ends the back-off. Data thread only.
  static constexpr std::chrono::milliseconds kRetryFirst{100};
  static constexpr std::chrono::milliseconds kRetryMost{1000};
  kelvane::MonotonicTime retryAt;
  std::chrono::milliseconds retryDelay{0};
};

}  // namespace Velmor
