// Opening a file for the user, in the place of the tray's shell calls: with the desktop's
// default program (xdg-open) when a desktop is there, else by telling the user its path.
// Called from the shell's thread only.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kelvane {

// True when DISPLAY or WAYLAND_DISPLAY is set to a non-empty text.
bool hasDesktop();

// Starts argv[0] (looked up in PATH) with the arguments argv, without a shell, so no
// character of an argument is interpreted. Its standard input and output are /dev/null
// (it must not take the menu's input or write into the log); standard error is shared.
// It does not wait for the program; finished ones are reaped on later calls. false with
// the reason in *error when it cannot be started.
bool startProgram(const std::vector<std::string>& argv, std::string* error);

// Opens path with xdg-open when there is a desktop; otherwise, or when xdg-open cannot be
// started, writes "<what>: <path>" to ui.
void openForUser(const std::string& path, const std::string& what, std::ostream& ui);

}  // namespace kelvane
