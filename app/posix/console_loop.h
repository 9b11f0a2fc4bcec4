// The console's main loop, in the tray's message loop's place: lines from standard input
// go to the ConsoleMenu; SIGINT and SIGTERM end it, and so does SIGHUP while there is a
// terminal to lose. The end of standard input does not (the program may run with no
// terminal); the loop then waits for a signal. Without a menu (nullptr) it reads nothing
// and only waits. Runs on the shell's thread.
#pragma once

#include <functional>
#include <optional>
#include <ostream>

#include "app/posix/console_menu.h"

namespace kelvane {

// Blocks SIGINT, SIGTERM and SIGHUP for the calling thread and every thread created after,
// and returns a descriptor that reports them (signalfd), or -1 with errno set. Call before
// any other thread exists.
int takeTerminationSignals();

// Opens /dev/null onto each of standard input, output and error that is not open. Call
// first, before any other descriptor is made.
void openMissingStandardStreams();

struct ConsoleLoopHooks {
  // Readable when wake should run (e.g. a listen pass failed on the server thread); -1: none.
  int wakeFd = -1;
  // Runs on the loop's thread once wakeFd is readable (it drains it); a status ends the loop.
  std::function<std::optional<int>()> wake;
  // SIGHUP ends the loop (a terminal's hang-up); else it is noted on log and ignored.
  bool hangupEnds = true;
  std::ostream* log = nullptr;
};

// Reads lines from inputFd (-1: none) for menu (nullptr: none) until the menu says Exit, a
// signal that ends it arrives on signalFd or wake returns a status. Returns the exit status:
// 0, or wake's.
int runConsoleLoop(ConsoleMenu* menu, int inputFd, int signalFd,
                   const ConsoleLoopHooks& hooks = {});

}  // namespace kelvane
