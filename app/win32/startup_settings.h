// The start-up settings beside the port: which monitors to serve (the simulated ergometer and
// its scenario, registry value "simulate") and the summary secret. Called by WinMain after the
// log is open and before the server starts; user-interface thread.
#pragma once

#include <string>

namespace kelvane::win32 {

// Installs the monitor backend for the process and writes which one is in use to the log.
// Returns false, with the reason in error, when the "simulate" setting cannot be read.
bool installMonitorBackend(std::string* error);

// Loads (or creates and stores) the summary secret and hands it to the server controller.
// Returns false, with the reason in error, when the setting is malformed.
bool installSummarySecret(std::string* error);
// Hands the per-connection bounds of the settings to the server (logged); before it starts.
void installConnectionLimits();
// Where the server listens and who may connect (listenAddress, allowedHosts,
// allowedOrigins); false with the reason in *error when listenAddress is not an IP address.
bool installAccessSettings(std::string* error);

}  // namespace kelvane::win32
