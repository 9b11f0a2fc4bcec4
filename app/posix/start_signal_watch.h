// Keeps the console program stoppable while it starts. SIGINT and SIGTERM are blocked in
// every thread and read from a signalfd by the menu loop, which only runs once the start is
// over; a start that waits (a slow file system, a large recording) would ignore them. While
// a StartSignalWatch lives, a thread of its own watches that descriptor and ends the process
// at the first signal, with 128 plus the signal's number as a shell reports a killed program.
//
// Made and destroyed on the shell's thread; the descriptor must stay open meanwhile.
#pragma once

#include <thread>

namespace kelvane {

class StartSignalWatch {
 public:
  explicit StartSignalWatch(int signalFd);
  StartSignalWatch(const StartSignalWatch&) = delete;
  StartSignalWatch& operator=(const StartSignalWatch&) = delete;
  // Stops watching; a signal not yet taken stays for the menu loop.
  ~StartSignalWatch();

 private:
  int wakeFd_[2] = {-1, -1};  // a pipe: a byte on it ends the watch
  std::thread watcher_;
};

}  // namespace kelvane
