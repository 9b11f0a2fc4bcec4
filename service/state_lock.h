// stateLock: the one reader-writer lock of the process.
//
// It guards the connection registry (service/connection_registry.h), every DataConnection's
// fields and the monitor table (service/data_loop.h); the fields it guards say so
// (GUARDED_BY), and clang's thread-safety analysis holds every access to them. The data
// thread holds it shared while it walks them in a pass (never while it sleeps, nor across a
// bus exchange of a backend that takes concurrent commands); the server thread holds it
// exclusive while it changes any of them (open, close, requests). It prefers writers: while an
// exclusive request waits, new shared requests wait too, so the server thread is never starved
// by back-to-back passes.
#pragma once

#include "base/shared_mutex.h"
#include "base/thread_annotations.h"

namespace kelvane {

extern SharedMutex stateLock;

// For a callback that runs inside a pass, under stateLock shared, where the analysis cannot
// follow the lock from the pass through the monitor that calls back (PM3MonitorHandler's
// reports): states that it is held. Checks nothing at run time.
inline void assumeStateLockShared() ASSERT_SHARED_CAPABILITY(stateLock) {}

}  // namespace kelvane
