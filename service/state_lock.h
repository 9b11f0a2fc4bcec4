// stateLock: the one reader-writer lock of the process.
//
// It guards the handler's connection registry, every DataConnection's fields and the monitor
// table. The data thread holds it shared for each whole pass (never while it sleeps); the
// server thread holds it exclusive while it changes any of them (open, close, requests).
// Boost's shared_mutex prefers writers: while an exclusive request waits, new shared
// requests wait too, so the server thread is never starved by back-to-back passes.
#pragma once

#include <boost/thread/shared_mutex.hpp>

namespace kelvane {

extern boost::shared_mutex stateLock;

}  // namespace kelvane
