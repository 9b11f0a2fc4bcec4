// The start-up both shells share, in the tray application's order: the identity, the port,
// the summary secret, publishing (when the shell asks for it), the monitor backend, the
// connection bounds, where to listen and who may connect, then the server. Called
// once by the shell's entry point after the log file is open, on the shell's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/race_running.h"
#include "app/served_source.h"
#include "app/settings/settings_store.h"
#include "app/startup_options.h"
#include "bluetooth/rower_peripheral.h"
#include "server/server_controller.h"
#include "service/monitor_message_observer.h"
#include "workouts/workout_log.h"

namespace kelvane {

struct StartupResult {
  // The port as given or stored (it may exceed 65535: the server serves its low 16 bits).
  std::uint32_t port = 0;
  // Empty once the server is started; else why it was not: a message that names the setting
  // (or option) to fix, never a secret. Nothing is started then.
  std::string error;
  // The MQTT publisher attached to the handler, or nullptr. It must outlive the data thread:
  // keep the result until the process ends.
  std::unique_ptr<MonitorMessageObserver> publisher;
  // The error came from a value given for this run (OptionError): bad usage.
  bool badUsage = false;
  // What is served and where pages reach it (once started).
  ServedSource source;
  PageAddresses addresses;
  std::string listenAddress;  // the setting; empty: every interface
  // The Bluetooth rower attached to the handler, or nullptr; kept like publisher.
  std::unique_ptr<RowerPeripheral> bluetooth;
  // The workout log attached to the handler, or nullptr when it is off; kept like publisher.
  std::unique_ptr<workouts::WorkoutLog> workoutLog;
  // The race judge and its results, attached to the handler; kept like publisher.
  std::unique_ptr<RaceRunning> races;

  bool started() const { return error.empty(); }
};

// Runs the start-up with the settings of store and the values of options. Every step that
// cannot go on throws std::runtime_error with its message (loadSummarySecret,
// startPublishing, installMonitorBackend); this is the one place that turns it into the
// result.
StartupResult startServer(SettingsStore& store, ServerController& controller,
                          const StartupOptions& options);

}  // namespace kelvane
