#include "app/command_line.h"

#include <set>
#include <string_view>

#include "app/bluetooth_peripheral.h"
#include "app/port_entry.h"
#include "app/record_replay.h"
#include "publish/publish_settings.h"

namespace kelvane {
namespace {

// Splits "--name=value" into name and value; a plain "--name" has no value.
struct Option {
  std::string name;
  std::optional<std::string> inlineValue;
};

Option splitOption(std::string_view argument) {
  const std::size_t equals =
      argument.substr(0, 2) == "--" ? argument.find('=') : std::string_view::npos;
  if (equals == std::string_view::npos) return {std::string(argument), std::nullopt};
  return {std::string(argument.substr(0, equals)), std::string(argument.substr(equals + 1))};
}

}  // namespace

bool parseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error) {
  CommandLine parsed;
  bool speedGiven = false;
  std::set<std::string> given;  // each option once: a second value would silently win
  for (int i = 1; i < argc; ++i) {
    const Option option = splitOption(argv[i]);
    const std::string name = option.name == "-h" ? std::string("--help") : option.name;
    if (name.size() > 1 && name[0] == '-' && !given.insert(name).second) {
      *error = "option " + name + " is given more than once";
      return false;
    }
    const bool takesValue =
        option.name == "--port" || option.name == "--simulate" || option.name == "--mqtt" ||
        option.name == "--station" || option.name == "--record" || option.name == "--replay" ||
        option.name == "--speed" || option.name == "--export" || option.name == "--format" ||
        option.name == "--output" || option.name == "--upload";
    const bool hasValue = takesValue || option.name == "--bluetooth";
    // Options whose value may be left out: the next argument is theirs unless it is an option.
    const bool valueOptional = option.name == "--simulate" || option.name == "--bluetooth";
    if (!hasValue && option.inlineValue) {
      *error = "option " + option.name + " takes no value";
      return false;
    }
    std::string value;
    if (hasValue) {
      if (option.inlineValue) {
        value = *option.inlineValue;
      } else if (i + 1 < argc && !(valueOptional && argv[i + 1][0] == '-')) {
        value = argv[++i];
      } else if (option.name == "--simulate") {
        value.clear();  // --simulate alone: the default scenario
      } else if (option.name == "--bluetooth") {
        value = "0";  // --bluetooth alone: the first monitor
      } else {
        *error = "option " + option.name + " needs a value";
        return false;
      }
    }
    if (option.name == "--port") {
      parsed.port = parsePort(value);
      if (!parsed.port) {
        *error = "--port needs a whole number from 1 to 65535, not '" + value + "'";
        return false;
      }
    } else if (option.name == "--simulate") {
      parsed.simulate = value;
    } else if (option.name == "--list-monitors") {
      parsed.listMonitors = true;
    } else if (option.name == "--list-workouts") {
      parsed.listWorkouts = true;
    } else if (option.name == "--export" || option.name == "--format" ||
               option.name == "--output") {
      if (value.empty()) {
        *error = option.name + " needs a value";
        return false;
      }
      if (option.name == "--format" && value != "fit" && value != "tcx" && value != "csv") {
        *error = "--format needs fit, tcx or csv, not '" + value + "'";
        return false;
      }
      (option.name == "--export"   ? parsed.exportId
       : option.name == "--format" ? parsed.exportFormat
                                   : parsed.output) = value;
    } else if (option.name == "--upload") {
      if (value.empty()) {
        *error = "--upload needs a workout id or latest";
        return false;
      }
      parsed.uploadId = value;
    } else if (option.name == "--record" || option.name == "--replay") {
      if (value.empty()) {
        *error = option.name + " needs a file name";
        return false;
      }
      (option.name == "--record" ? parsed.record : parsed.replay) = value;
    } else if (option.name == "--speed") {
      if (!parseReplaySpeed(value, &parsed.speed)) {
        *error =
            "--speed needs a number above 0 and at most 100, e.g. 2 or 0.5, not '" + value + "'";
        return false;
      }
      speedGiven = true;
    } else if (option.name == "--loop") {
      parsed.loop = true;
    } else if (option.name == "--mqtt") {
      std::string host;
      std::uint16_t port = 0;
      if (!parseBrokerAddress(value, &host, &port, error)) {
        *error = "--mqtt: " + *error;
        return false;
      }
      parsed.mqtt = value;
    } else if (option.name == "--station") {
      if (!checkStationName(value, error)) {
        *error = "--station: " + *error;
        return false;
      }
      parsed.station = value;
    } else if (option.name == "--bluetooth") {
      std::optional<int> device;
      if (!parseBluetoothDevice(value, &device)) {
        *error = "--bluetooth takes off or a device number from 0 to " +
                 std::to_string(kMaxBluetoothDevice) + ", not '" + value + "'";
        return false;
      }
      parsed.bluetooth = value;
    } else if (option.name == "--help" || option.name == "-h") {
      parsed.help = true;
    } else if (option.name == "--version") {
      parsed.version = true;
    } else if (!option.name.empty() && option.name[0] == '-') {
      *error = "unknown option " + option.name;
      return false;
    } else {
      *error = "unexpected argument '" + option.name + "'";
      return false;
    }
  }
  if (!parsed.replay && (speedGiven || parsed.loop)) {
    *error = std::string(speedGiven ? "--speed" : "--loop") + " goes with --replay FILE";
    return false;
  }
  if (parsed.exportId && !parsed.exportFormat) {
    *error = "--export needs --format fit, tcx or csv";
    return false;
  }
  if (!parsed.exportId && (parsed.exportFormat || parsed.output)) {
    *error = std::string(parsed.exportFormat ? "--format" : "--output") + " goes with --export ID";
    return false;
  }
  if (parsed.replay && parsed.simulate) {
    *error = "--replay and --simulate cannot be used together: a replay serves the recording";
    return false;
  }
  *out = parsed;
  return true;
}

StartupOptions startupOptionsFrom(const CommandLine& line, const std::string& platform,
                                  const std::string& noMonitorAdvice) {
  StartupOptions options;
  options.platform = platform;
  options.noMonitorAdvice = noMonitorAdvice;
  options.port = line.port;
  options.publishing = PublishingOptions{line.mqtt, line.station};
  options.simulate = line.simulate;
  options.bluetooth = line.bluetooth;
  options.record = line.record;
  options.replay = line.replay;
  options.replaySpeed = line.speed;
  options.replayLoop = line.loop;
  return options;
}

std::string usageText() {
  return "Usage: kelvane [--port N] [--simulate [SPEC] | --replay FILE [--speed X] [--loop]]\n"
         "               [--record FILE] [--list-monitors] [--mqtt HOST[:PORT]] [--station NAME]\n"
         "               [--bluetooth [DEVICE]]\n"
         "       kelvane --list-workouts\n"
         "       kelvane --export ID|latest --format fit|tcx|csv [--output FILE]\n"
         "       kelvane --upload ID|latest\n"
         "\n"
         "Serves rowing-ergometer data to web pages at ws://localhost:PORT/pm3, from the\n"
         "performance monitors on USB, or from the simulated ergometer when asked for.\n"
         "\n"
         "Options:\n"
         "  --port N         listen on port N (1 to 65535) for this run only; the stored\n"
         "                   port is kept (the p command changes and stores it)\n"
         "  --simulate [SPEC]  serve the simulated ergometer rowing SPEC (alone: the\n"
         "                   default scenario) instead of the monitors on USB; without it\n"
         "                   the setting \"simulate\" does the same when it is stored\n"
         "  --list-monitors  list the performance monitors on USB (model, serial number,\n"
         "                   path, whether they can be opened) and end\n"
         "  --record FILE    write every call to the monitors, with its answer and time, to\n"
         "                   FILE (created, or emptied), to replay it later\n"
         "  --replay FILE    serve a recording instead of the monitors, at its own pace; when\n"
         "                   it ends the monitors answer as unplugged\n"
         "  --speed X        replay X times as fast (above 0, at most 100; default 1)\n"
         "  --loop           start the replay again at its end\n"
         "  --mqtt HOST[:PORT]  also publish every rower's data to this MQTT broker (port\n"
         "                   1883 unless given) for this run (without it: the setting\n"
         "                   \"mqttBroker\", else no publishing)\n"
         "  --station NAME   this station's name in the topics (without it: the setting\n"
         "                   \"mqttStation\", else the host name)\n"
         "  --bluetooth [DEVICE]  offer monitor DEVICE (alone: 0) to rowing apps as a\n"
         "                   Bluetooth LE rower through BlueZ, for this run (off: not this\n"
         "                   run; without it: the setting \"bluetooth\", else off)\n"
         "  --list-workouts  list the kept workouts, newest first, and end\n"
         "  --export ID|latest  write a kept workout (its id from --list-workouts, or the\n"
         "                   newest) as --format fit, tcx or csv to --output FILE (default:\n"
         "                   standard output) and end; both work while Kelvane serves\n"
         "  --upload ID|latest  upload a kept workout's FIT to intervals.icu now (the\n"
         "                   settings \"intervalsAthleteId\" and \"intervalsApiKey\" name the\n"
         "                   athlete) and end; one uploaded before is not sent again\n"
         "  --help           show this text and end\n"
         "  --version        show the version and end\n"
         "\n"
         "Commands, one per line on standard input (at a terminal):\n"
         "  a, about         the program's version; m then opens the help document\n"
         "  p, attributes    show the port and enter a new one\n"
         "  l, log           open the log file (or show its path without a desktop)\n"
         "  x, exit          end the program (so do Ctrl-C and SIGTERM)\n"
         "Without a terminal on standard input (a service, a pipe) no menu or prompt is\n"
         "shown, though commands from a pipe are taken; neither the end of input nor a\n"
         "SIGHUP ends the program, SIGTERM and SIGINT do.\n"
         "\n"
         "Exit status: 0 when ended; 1 when the start fails (without a terminal, also a\n"
         "port in use); 2 for bad usage (an unknown or repeated option, a bad value, a\n"
         "--replay or --record file that cannot be used); 255 when the log cannot be opened.\n"
         "\n"
         "Settings (one file per value in $XDG_CONFIG_HOME/Morwen/Kelvane/, read at start):\n"
         "  port             the port to listen on (default 9002); p stores it\n"
         "  simulate         when stored: the scenario served instead of the monitors\n"
         "  record           when stored: the file every call to the monitors is recorded to\n"
         "  summarySecret    keys the workout summary's hash (30 characters, made at the\n"
         "                   first start; KELVANE_SUMMARY_SECRET wins); never logged\n"
         "  maxQueuedFrames, maxQueuedBytes  what may wait for one page before it is\n"
         "                   closed (default 256 frames and 1048576 bytes)\n"
         "  listenAddress    the IP address to listen on (127.0.0.1 for this machine only);\n"
         "                   empty or missing: every interface\n"
         "  allowedHosts     host names a page may use to reach the server, besides\n"
         "                   localhost, IP addresses and this machine's name (comma-separated;\n"
         "                   * for any); a request naming another Host is refused with 403\n"
         "  allowedOrigins   the page origins let in, e.g. https://rowing.example.org\n"
         "                   (comma-separated); empty or missing: any page\n"
         "  controlOrigins   further page origins that may program the monitors and run\n"
         "                   races (comma-separated); empty: this server's own pages only\n"
         "  logMaxBytes      the log's size before it moves to Kelvane.Log.1 and starts\n"
         "                   afresh: a whole number of bytes, 1 to 4294967295 (default\n"
         "                   10485760)\n"
         "  workoutLog       on (default) or off: keep every workout in\n"
         "                   $XDG_DATA_HOME/Morwen/Kelvane/workouts/ (~/.local/share/...)\n"
         "  workoutLogMaxWorkouts, workoutLogMaxBytes  the newest workouts kept and the\n"
         "                   folder's size (default 1000 and 524288000)\n"
         "  workoutSyncFolder  a folder each finished workout's FIT is copied into (for a\n"
         "                   sync client or cloud drive); workoutSyncTcx on adds the TCX\n"
         "  intervalsAthleteId, intervalsApiKey  upload each finished workout to this\n"
         "                   intervals.icu athlete with its personal API key (never logged\n"
         "                   or shown); intervalsUrl: the service's address\n"
         "  usbFrameGap      least milliseconds from one frame to the next to a USB monitor\n"
         "                   (0 to 100, default 8)\n"
         "  mqttBroker, mqttStation  as --mqtt and --station, for every run\n"
         "  mqttPrefix       the topic levels above the stations (default kelvane)\n"
         "  mqttUser, mqttPassword  the broker's login (KELVANE_MQTT_PASSWORD wins)\n"
         "  mqttCaFile       a CA certificate: publish over TLS, checking the broker\n"
         "  mqttSessionId    the session text in the published summaries' hashes\n"
         "  mqttQueueLimit   messages that may wait for the broker (default 1000)\n"
         "  bluetooth        off (default) or a device number, as --bluetooth, for every run\n"
         "  bluetoothRate    Rower Data notifications a second, 1 to 4 (default 1)\n"
         "  mqttHomeAssistant  on or off (default): announce each monitor's power, pace,\n"
         "                   rate, distance and heart rate to Home Assistant's discovery\n"
         "  mqttDiscoveryPrefix  the topic levels of that discovery (default homeassistant)\n";
}

}  // namespace kelvane
