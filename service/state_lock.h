// stateLock: the one reader-writer lock of the process.
//
// It guards the handler's connection registry, every DataConnection's fields and the monitor
// table. The data thread holds it shared while it walks them in a pass (never while it
// sleeps, nor across a bus exchange of a backend that takes concurrent commands); the
// server thread holds it exclusive while it changes any of them (open, close, requests).
// Boost's shared_mutex prefers writers: while an exclusive request waits, new shared
// requests wait too, so the server thread is never starved by back-to-back passes.
#pragma once

#include <boost/thread/shared_mutex.hpp>

namespace kelvane {

extern boost::shared_mutex stateLock;

}  // namespace kelvane
