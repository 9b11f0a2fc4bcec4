// The bounds on what one client connection may hold, read from the settings at start-up
// (app/settings/connection_limit_settings.h) and checked by the service on every send and read.
// The defaults below are the one home of these numbers: the settings table takes its defaults
// from them, and a test holds --help, the README, the man page and the protocol to them.
#pragma once

#include <cstddef>

namespace kelvane {

// Bounds on what one connection may hold, with the reasons for their defaults.
struct ConnectionLimits {
  // Frames queued and not yet written to the socket. A healthy page takes at most a few
  // frames per 25 ms pass and its socket drains them at once; 256 holds forty seconds of
  // updates of every kind (about six a second) after the kernel's buffers are full.
  std::size_t maxQueuedFrames = 256;
  // Bytes queued and not yet written: a stroke with its force curve is under 1 KB, so this
  // holds the burst above many times; the kernel's socket buffers (megabytes) come in front
  // of it.
  std::size_t maxQueuedBytes = 1024 * 1024;
  // A message a page sends: requests are a few hundred bytes. Larger ones close the
  // connection with 1009 (message too big).
  std::size_t maxRequestBytes = 16 * 1024;
  // The serverSessionId a page may set (bytes of UTF-8); it is kept for the connection's life
  // and hashed into every summary.
  std::size_t maxServerSessionIdBytes = 256;
};

}  // namespace kelvane
