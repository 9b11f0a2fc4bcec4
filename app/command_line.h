// The command line both shells read: --port N, --simulate [SPEC], --record FILE,
// --replay FILE with --speed X and --loop, --list-monitors, --mqtt HOST[:PORT],
// --station NAME, --list-workouts, --export ID|latest --format F [--output FILE],
// --upload ID|latest, --help, --version, --bluetooth [DEVICE]; and the start-up's options it
// gives for the run.
// Pure; called once at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/startup_options.h"

namespace kelvane {

struct CommandLine {
  std::optional<std::uint16_t> port;    // this run only; the stored port is left alone
  std::optional<std::string> simulate;  // the simulated ergometer's scenario (empty: default)
  std::optional<std::string> record;    // record the SDK calls to this file
  std::optional<std::string> replay;    // serve this recording instead of the monitors
  double speed = 1;                     // of the replay
  bool loop = false;                    // the replay starts again at its end
  std::optional<std::string> mqtt;      // publish to this broker, HOST[:PORT], this run only
  std::optional<std::string> station;   // this station's name on the broker
  bool listMonitors = false;
  bool listWorkouts = false;                // --list-workouts
  std::optional<std::string> exportId;      // --export ID|latest
  std::optional<std::string> exportFormat;  // --format fit|tcx|csv (with --export)
  std::optional<std::string> output;        // --output FILE (with --export; else standard output)
  std::optional<std::string> uploadId;      // --upload ID|latest
  bool help = false;
  bool version = false;

  // --bluetooth [DEVICE|off] (alone: "0"): the monitor offered as a Bluetooth rower this run.
  std::optional<std::string> bluetooth;
};

// Reads argv[1..argc-1]; each option takes its value as the next argument or after '='.
// false with a one-line reason in *error for an unknown option, a missing value, a port
// that is not a whole number 1..65535, a broker address or station name that cannot be used,
// a bad speed, --speed or --loop without --replay, --replay with --simulate, an option
// given twice, or a stray argument.
bool parseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error);

// The start-up's options for this run from the line (--port, --simulate, --replay with
// --speed and --loop, --record, --mqtt, --station), with the shell's platform (the identity's,
// "LINUX" or "WIN") and its advice for the log when no monitor is found on USB.
StartupOptions startupOptionsFrom(const CommandLine& line, const std::string& platform,
                                  const std::string& noMonitorAdvice);

// The console program's usage text for --help (without the scenario's own help).
std::string usageText();

}  // namespace kelvane
