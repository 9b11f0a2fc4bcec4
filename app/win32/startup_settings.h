// The start-up settings beside the port: which monitors to serve (those on USB, or the
// simulated ergometer and its scenario when the registry value "simulate" is stored) and the
// summary secret. Called by WinMain after the
// log is open and before the server starts; user-interface thread.
#pragma once

#include <string>

namespace kelvane::win32 {

// Installs the monitor backend for the process; the log names it after the start line.
// Returns false, with the reason in error, when the "simulate" setting cannot be read.
bool installMonitorBackend(std::string* error);

// Loads (or creates and stores) the summary secret and hands it to the server controller.
// Returns false, with the reason in error, when the setting is malformed.
bool installSummarySecret(std::string* error);
// Hands the per-connection bounds of the settings to the server (logged); before it starts.
void installConnectionLimits();

}  // namespace kelvane::win32
