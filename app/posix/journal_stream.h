// Under systemd the log file's lines also reach the journal: when standard error is the
// journal's stream (the service manager names its device and inode in JOURNAL_STREAM),
// every line written to std::cout is copied onto standard error as well. Installed once at
// start-up on the shell's thread, after the log file, before any other thread.
#pragma once

namespace kelvane {

// True when standard error is the stream that JOURNAL_STREAM names.
bool standardErrorIsJournal();

// Makes std::cout write through a buffer that passes everything on to the buffer it had
// (the log file) and copies each whole line to standard error. Any thread may then write to
// std::cout; one mutex keeps the copy's lines whole. Never uninstalled.
void copyLogLinesToStandardError();

}  // namespace kelvane
