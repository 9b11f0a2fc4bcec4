// What the shell's command line (or, for the tray program, nothing) gives the start-up:
// values for this run that take the place of the stored settings. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/publishing.h"

namespace kelvane {

struct StartupOptions {
  // The platform of the identity sent in "Started" ("WIN", "LINUX").
  std::string platform;
  // The port for this run only (--port); else the setting "port". Stored settings are left
  // alone either way.
  std::optional<std::uint32_t> port;
  // The simulated ergometer's scenario for this run (--simulate; empty: the default);
  // else the setting "simulate"; without either, the monitors on USB.
  std::optional<std::string> simulate;
  // Serve this recording instead of the monitors (--replay), at this speed, looping or not.
  std::optional<std::string> replay;
  double replaySpeed = 1;
  bool replayLoop = false;
  // Record the SDK calls to this file for this run (--record); else the setting "record"
  // (a file name; empty or missing records nothing).
  std::optional<std::string> record;
  // --bluetooth [DEVICE] for this run ("off" or a device number); else the setting
  // "bluetooth" (app/bluetooth_peripheral.h).
  std::optional<std::string> bluetooth;
  // Set by a shell that publishes to an MQTT broker when the settings or these options ask
  // (app/publishing.h); nullopt for a shell that does not publish.
  std::optional<PublishingOptions> publishing;
  // The shell's advice for the log when no monitor is found on USB at start (what to try
  // next); empty: none.
  std::string noMonitorAdvice;
  // Lines the shell adds to the log right after the server's first start line, after the
  // start-up's own (the tray program's: where pages reach it).
  std::vector<std::string> startNotes;
};

// A start-up failure caused by a value the user gave for this run (a --replay or --record
// file that cannot be used): bad usage, not a broken installation.
struct OptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kelvane
