// The console's main loop, in the tray's message loop's place: lines from standard input
// go to the ConsoleMenu; SIGINT and SIGTERM end it. The end of standard input does not
// (the program may run with no terminal); the loop then waits for a signal. Runs on the
// shell's thread.
#pragma once

#include "app/posix/console_menu.h"

namespace kelvane {

// Blocks SIGINT and SIGTERM for the calling thread and every thread created after, and
// returns a descriptor that reports them (signalfd), or -1 with errno set. Call before any
// other thread exists.
int takeTerminationSignals();

// Reads lines from inputFd until the menu says Exit or a signal arrives on signalFd.
void runConsoleLoop(ConsoleMenu& menu, int inputFd, int signalFd);

}  // namespace kelvane
